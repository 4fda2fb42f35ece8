/*
 * Follows the accessibility status over a session bus connection of its own, with asynchronous
 * calls throughout. Connected subscribes to changes and watches for the service's name; the name
 * appearing prompts AskStatus, and both the answers and the change signals lead to TurnedOn. That
 * queues Tell, which runs the listener from the toolkit's loop. GLib may still deliver callbacks
 * after the watch has stopped, so they test Watch before using it.
 */
#include "accessibility_status.h"

#include <FL/Fl.H>
#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "glib_loop.h"

namespace {
constexpr const char* StatusService = "org.a11y.Bus";
constexpr const char* StatusPath = "/org/a11y/bus";
constexpr const char* StatusInterface = "org.a11y.Status";
constexpr const char* Properties = "org.freedesktop.DBus.Properties";
// A call unanswered for this long ends in Answered as an error.
constexpr gint AskTimeoutMs = 2000;

struct TWatch {
  std::function<void()> Listens;
  // Shared by the connection attempt and every property call, so one cancel ends them all.
  GCancellable* Cancel = g_cancellable_new();
  // Null until Connected has run.
  GDBusConnection* Bus = nullptr;
  guint Subscription = 0;
  guint NameWatch = 0;
  bool On = false;  // as last said
};
std::unique_ptr<TWatch> Watch;

void Tell(void*) {
  // On is read again because the status may have gone off since the timeout was set.
  if (Watch && Watch->On && Watch->Listens) Watch->Listens();
}

// Either property true is a listener. A change to on is told once the dispatch is over: the
// listener may make calls of its own on the bus.
void TurnedOn() {
  // With both properties true, the second answer stops here and the listener runs once.
  if (!Watch || Watch->On) return;
  Watch->On = true;
  Fl::add_timeout(0, Tell);
}

void Answered(GObject* bus, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // A missing service, a timeout and a cancel all end here and leave the status as it was.
  if (!reply) {
    g_clear_error(&error);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value)) TurnedOn();
  g_variant_unref(value);
  g_variant_unref(reply);
}

void AskStatus() {
  // Two separate calls, either of which can turn the status on. Asking does not start the service
  // if it is not running.
  for (const char* property : {"IsEnabled", "ScreenReaderEnabled"})
    g_dbus_connection_call(Watch->Bus, StatusService, StatusPath, Properties, "Get",
                           g_variant_new("(ss)", StatusInterface, property), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, AskTimeoutMs, Watch->Cancel, Answered, nullptr);
}

// PropertiesChanged of the status: what it now says, or a property to ask again.
void StatusChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                   gpointer) {
  // g_variant_get needs exactly the type its format names, so a signal of another shape is dropped
  // first.
  if (!Watch || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  const gchar* interface = nullptr;
  GVariant* changed = nullptr;
  GVariant* invalidated = nullptr;
  // The interface name is borrowed from the parameters; the other two are new references, released
  // at the end.
  g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, &invalidated);
  gboolean enabled = FALSE, screenReader = FALSE;
  const bool hasEnabled = g_variant_lookup(changed, "IsEnabled", "b", &enabled);
  const bool hasScreenReader = g_variant_lookup(changed, "ScreenReaderEnabled", "b", &screenReader);
  if (enabled || screenReader) TurnedOn();
  else if (hasEnabled || hasScreenReader || g_variant_n_children(invalidated) > 0) {
    Watch->On = false;
    AskStatus();
  }
  g_variant_unref(changed);
  g_variant_unref(invalidated);
}

// The launcher may start after the program does, or start again.
void ServiceAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  if (Watch) AskStatus();
}

void Connected(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
  if (!bus) {
    g_clear_error(&error);  // cancelled, or no bus: nobody listens
    return;
  }
  // The watch may have stopped as the connection was made; then its reference is dropped here.
  if (!Watch) {
    g_object_unref(bus);
    return;
  }
  Watch->Bus = bus;
  Watch->Subscription = g_dbus_connection_signal_subscribe(bus, nullptr, Properties, "PropertiesChanged", StatusPath,
                                                           StatusInterface, G_DBUS_SIGNAL_FLAGS_NONE, StatusChanged,
                                                           nullptr, nullptr);
  // Also reports a service that is already running, which is what prompts the first question.
  Watch->NameWatch = g_bus_watch_name_on_connection(bus, StatusService, G_BUS_NAME_WATCHER_FLAGS_NONE, ServiceAppeared,
                                                    nullptr, nullptr, nullptr);
}
}  // namespace

void WatchAccessibilityStatus(std::function<void()> listens) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (Watch || !address || !*address) return;
  // Made before the connection starts, because Connected gives the bus up when it finds no watch.
  Watch = std::make_unique<TWatch>();
  Watch->Listens = std::move(listens);
  RunGlibInToolkitLoop();
  // A private connection rather than GLib's shared one, so that stopping may close it.
  g_dbus_connection_new_for_address(address,
                                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                    nullptr, Watch->Cancel, Connected, nullptr);
}

void StopWatchingAccessibilityStatus() {
  if (!Watch) return;
  Fl::remove_timeout(Tell);
  // The cancelled calls still report back later, through their error branches.
  g_cancellable_cancel(Watch->Cancel);
  if (Watch->NameWatch) g_bus_unwatch_name(Watch->NameWatch);
  if (Watch->Bus) {
    g_dbus_connection_signal_unsubscribe(Watch->Bus, Watch->Subscription);
    // Without a callback the close is not waited for.
    g_dbus_connection_close(Watch->Bus, nullptr, nullptr, nullptr);
    g_object_unref(Watch->Bus);
  }
  g_object_unref(Watch->Cancel);
  Watch.reset();
}
