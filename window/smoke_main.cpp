// A small program over the platform layers until the real window exists: it shows the
// microphone's blocks as a trace, to see the service and the form library working together.

#include <cstdio>
#include <string>
#include <vector>

#include "application.h"
#include "wave_audio.h"

namespace {
// One byte a sample at 44100 samples a second, so a block lasts about 45 ms.
constexpr int BlockBytes = 2000;

// One header and one sample buffer go round: Start queues them, Captured passes the filled header
// to the window's thread, and Draw shows the samples and queues the header again.
class TSmokeForm final : public TForm {
 public:
  TSmokeForm() : Box(Add<TPaintBox>()), Toggle(Add<TButton>()) {
    SetCaption("Microphone Recorder");
    SetClientSize(570, 293);
    Box.SetBounds(96, 9, 466, 275);
    Box.SetAnchors(akLeft | akTop | akRight | akBottom);
    Toggle.SetBounds(12, 16, 75, 25);
    Toggle.SetCaption("Start");
    Toggle.OnClick = [this](TObject*) { Toggle.Caption() == "Start" ? Start() : Stop(); };
    OnPaint = [this](TObject*) { Blank(); };
  }
  ~TSmokeForm() override { Stop(); }

 private:
  // The form arrives as the instance value given to waveInOpen. Drawing is posted, so the canvas
  // and the form's fields are used on the window's thread.
  static void Captured(HWAVEIN, UINT message, DWORD_PTR self, DWORD_PTR header, DWORD_PTR) {
    if (message != WIM_DATA) return;
    auto* form = reinterpret_cast<TSmokeForm*>(self);
    auto* filled = reinterpret_cast<WAVEHDR*>(header);
    PostToWindowThread([form, filled] { form->Draw(*filled); });
  }

  void Start() {
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 44100, 44100, 1, 8, 0};
    MMRESULT result = waveInOpen(&Device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&Captured),
                                 reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR) {
      std::fprintf(stderr, "microphone-recorder: cannot open the microphone (error %u)\n", result);
      // A null Device means closed, which Stop and Draw test; the caption still reads "Start", so
      // the next click tries again.
      Device = nullptr;
      return;
    }
    Header = WAVEHDR{};
    Header.lpData = reinterpret_cast<char*>(Samples.data());
    Header.dwBufferLength = BlockBytes;
    // A header must be prepared before it is queued, and it is queued before recording starts so
    // that the first samples have somewhere to go.
    waveInPrepareHeader(Device, &Header, sizeof Header);
    waveInAddBuffer(Device, &Header, sizeof Header);
    waveInStart(Device);
    Toggle.SetCaption("Stop");
  }

  void Stop() {
    // Lets the destructor call Stop whether or not the button already has.
    if (!Device) return;
    // Reset makes the device give back the queued header, which cannot be unprepared while the
    // device holds it.
    waveInReset(Device);
    ProcessMessages();  // the returned header's drawing, if any
    waveInUnprepareHeader(Device, &Header, sizeof Header);
    waveInClose(Device);
    Device = nullptr;
    Toggle.SetCaption("Start");
  }

  void Blank() {
    Box.Canvas().Brush.Color = clBlack;
    Box.Canvas().FillRect(Box.Canvas().ClipRect());
  }

  void Draw(WAVEHDR& filled) {
    // A posted block may arrive after the device was closed; it is dropped.
    if (!Device || &filled != &Header) return;
    std::vector<TPoint> points(BlockBytes);
    // Spreads the block over the box's width and puts larger samples higher. With a 466 x 275 box,
    // sample 1000 of value 128 lands at x 233, y 137, the middle.
    for (int i = 0; i < BlockBytes; ++i)
      points[i] = TPoint{i * Box.Width() / BlockBytes, (256 - Samples[i]) * Box.Height() / 256};
    Blank();
    Box.Canvas().Pen.Color = clLime;
    Box.Canvas().Polyline(points.data(), BlockBytes);
    // Queued again only after drawing, so new sound does not overwrite samples still being read.
    if (filled.dwFlags & WHDR_DONE && Toggle.Caption() == "Stop") waveInAddBuffer(Device, &filled, sizeof filled);
  }

  TPaintBox& Box;
  TButton& Toggle;
  HWAVEIN Device = nullptr;
  WAVEHDR Header{};
  // 128 is silence in unsigned 8-bit sound. The vector is never resized, so the address kept in
  // Header stays valid.
  std::vector<unsigned char> Samples = std::vector<unsigned char>(BlockBytes, 128);
};

TSmokeForm* SmokeForm = nullptr;
}  // namespace

int main() {
  TApplication application;
  std::string error;
  if (!application.Initialize(error)) {
    std::fprintf(stderr, "microphone-recorder: %s\n", error.c_str());
    return 1;
  }
  application.CreateForm(SmokeForm);
  application.Run();
  return 0;
}
