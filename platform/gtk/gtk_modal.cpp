// Modal layers: widgets that, while mapped, take every pointer, touch and key
// event of their window, so that nothing reaches the widgets beneath them or
// the window's own handlers; and the return of keyboard focus when the last
// one goes.
#include <algorithm>
#include <list>

#include "platform/gtk/gtk_internal.h"

namespace platform::gtkimpl {

namespace {

// What a window knows about its modal layers, kept on the window.
struct WindowModality {
  std::list<GtkWidget*> layers;  // mapped, oldest first; weak pointers (stable slots)
  GtkWidget* savedFocus = nullptr;  // weak pointer: the focus before the first layer
};

GQuark modalityQuark() {
  static GQuark quark = g_quark_from_static_string("kelo-modality");
  return quark;
}

GQuark layerQuark() {
  static GQuark quark = g_quark_from_static_string("kelo-modal-layer");
  return quark;
}

void forgetWidget(GtkWidget*& slot) {
  if (slot) g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
  slot = nullptr;
}

void keepWidget(GtkWidget*& slot, GtkWidget* widget) {
  forgetWidget(slot);
  slot = widget;
  if (slot) g_object_add_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
}

bool isInside(GtkWidget* widget, GtkWidget* ancestor) {
  return widget && ancestor && (widget == ancestor || gtk_widget_is_ancestor(widget, ancestor));
}

// Events that a modal layer keeps from everything beneath it.
bool isInputEvent(GdkEventType type) {
  switch (type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
    case GDK_TOUCHPAD_HOLD:
    case GDK_PAD_BUTTON_PRESS:
    case GDK_PAD_BUTTON_RELEASE:
    case GDK_PAD_RING:
    case GDK_PAD_STRIP:
      return true;
    default:
      return false;
  }
}

WindowModality* modalityOf(GtkWindow* window) {
  return static_cast<WindowModality*>(g_object_get_qdata(G_OBJECT(window), modalityQuark()));
}

GtkWidget* topLayer(WindowModality& modality) {
  modality.layers.remove(nullptr);
  return modality.layers.empty() ? nullptr : modality.layers.back();
}

// Moves the keyboard focus into the layer (its first widget that takes it),
// or takes it from every widget of the window when the layer has none yet.
void focusInto(GtkWindow* window, GtkWidget* layer) {
  if (isInside(gtk_window_get_focus(window), layer)) return;
  if (!gtk_widget_child_focus(layer, GTK_DIR_TAB_FORWARD)) gtk_window_set_focus(window, nullptr);
}

// Keys of a window with a modal layer go only to widgets inside the topmost
// layer; any other key is dropped, and focus moves into that layer.
gboolean onWindowKey(GtkEventControllerKey* controller, guint, guint, GdkModifierType, gpointer) {
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  GtkWindow* window = GTK_WINDOW(widget);
  WindowModality* modality = modalityOf(window);
  GtkWidget* top = modality ? topLayer(*modality) : nullptr;
  if (!top) return FALSE;
  if (isInside(gtk_window_get_focus(window), top)) return FALSE;
  focusInto(window, top);
  return TRUE;
}

WindowModality& watchWindow(GtkWindow* window) {
  if (WindowModality* modality = modalityOf(window)) return *modality;
  auto* modality = new WindowModality;
  g_object_set_qdata_full(G_OBJECT(window), modalityQuark(), modality, [](gpointer data) {
    auto* m = static_cast<WindowModality*>(data);
    for (GtkWidget*& layer : m->layers) forgetWidget(layer);
    forgetWidget(m->savedFocus);
    delete m;
  });
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(&onWindowKey), nullptr);
  g_signal_connect(keys, "key-released", G_CALLBACK(+[](GtkEventControllerKey* c, guint v, guint k, GdkModifierType s,
                                                        gpointer d) { onWindowKey(c, v, k, s, d); }),
                   nullptr);
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
  return *modality;
}

void onLayerMapped(GtkWidget* layer, gpointer) {
  GtkRoot* root = gtk_widget_get_root(layer);
  if (!root || !GTK_IS_WINDOW(root)) return;
  GtkWindow* window = GTK_WINDOW(root);
  WindowModality& modality = watchWindow(window);
  if (!topLayer(modality)) keepWidget(modality.savedFocus, gtk_window_get_focus(window));
  modality.layers.push_back(nullptr);
  keepWidget(modality.layers.back(), layer);
  focusInto(window, layer);
}

void onLayerUnmapped(GtkWidget* layer, gpointer) {
  GtkRoot* root = gtk_widget_get_root(layer);
  if (!root || !GTK_IS_WINDOW(root)) return;
  GtkWindow* window = GTK_WINDOW(root);
  WindowModality* modality = modalityOf(window);
  if (!modality) return;
  for (GtkWidget*& slot : modality->layers)
    if (slot == layer) forgetWidget(slot);
  if (GtkWidget* top = topLayer(*modality)) {
    focusInto(window, top);
    return;
  }
  // The last layer went: focus goes back to the game's widget that had it.
  GtkWidget* saved = modality->savedFocus;
  forgetWidget(modality->savedFocus);
  if (saved && gtk_widget_get_root(saved) == root && gtk_widget_get_mapped(saved) && gtk_widget_grab_focus(saved))
    return;
  if (isInside(gtk_window_get_focus(window), layer)) gtk_window_set_focus(window, nullptr);
  if (!gtk_window_get_focus(window))
    if (GtkWidget* content = gtk_window_get_child(window)) gtk_widget_child_focus(content, GTK_DIR_TAB_FORWARD);
}

// Input that reached the layer (on it or bubbling up from inside it) stops
// there: a game's controllers on its window or on widgets around never see it.
gboolean onLayerEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer) {
  return isInputEvent(gdk_event_get_event_type(event)) ? TRUE : FALSE;
}

}  // namespace

void setModalLayer(GtkWidget* layer, bool modal) {
  auto* controller = static_cast<GtkEventController*>(g_object_get_qdata(G_OBJECT(layer), layerQuark()));
  if (modal == (controller != nullptr)) return;
  if (modal) {
    controller = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_BUBBLE);
    g_signal_connect(controller, "event", G_CALLBACK(&onLayerEvent), nullptr);
    gtk_widget_add_controller(layer, controller);  // the widget owns it
    g_object_set_qdata(G_OBJECT(layer), layerQuark(), controller);
    g_signal_connect(layer, "map", G_CALLBACK(&onLayerMapped), nullptr);
    g_signal_connect(layer, "unmap", G_CALLBACK(&onLayerUnmapped), nullptr);
    if (gtk_widget_get_mapped(layer)) onLayerMapped(layer, nullptr);
  } else {
    if (gtk_widget_get_mapped(layer)) onLayerUnmapped(layer, nullptr);
    g_signal_handlers_disconnect_by_func(layer, reinterpret_cast<gpointer>(&onLayerMapped), nullptr);
    g_signal_handlers_disconnect_by_func(layer, reinterpret_cast<gpointer>(&onLayerUnmapped), nullptr);
    gtk_widget_remove_controller(layer, controller);
    g_object_set_qdata(G_OBJECT(layer), layerQuark(), nullptr);
  }
}

}  // namespace platform::gtkimpl
