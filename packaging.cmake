# `make package`: a Debian package of what `make install` installs, its dependencies read from
# the binary by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME microphone-recorder)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "microphone as a live oscilloscope, with live monitoring")
# Lines of the extended description; CPack indents them as Debian wants.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Microphone Recorder shows what the microphone hears as a live trace: every"
  "block of sound, about twenty a second, is drawn across its display area."
  "With its Hear box ticked the microphone is also played on the speakers as"
  "it is captured. It uses the desktop's default devices through PulseAudio"
  "or PipeWire.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# An address in the project's own placeholder domain, as its AppStream id has it.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Microphone Recorder developers <developers@microphonerecorder.github.io>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://microphonerecorder.github.io)
# It records and plays through a sound server, which a desktop has but a bare system may not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
