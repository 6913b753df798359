// GTK peers of plain views, buttons, text fields, activity indicators, alerts
// and windows.
#include <algorithm>
#include <cstring>

#include "platform/alert_view.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/controls.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/log.h"

namespace platform::gtkimpl {

namespace {

// ---------------------------------------------------------------- plain

class PlainPeer : public HookedPeer<ViewPeer> {
 public:
  // One box serves both roles: widget() is the control itself and box() the container for
  // subviews. Other peers here pass nullptr for the role they don't fill, so code using either
  // must know which kind of peer it has.
  explicit PlainPeer(View& view) : HookedPeer(view) {
    GtkWidget* box = newViewBox();
    setWidget(box, box);
  }
};

// ---------------------------------------------------------------- button

std::string cssString(const std::string& text) {
  // Quotes text for use inside a CSS string. Quotes and backslashes get a backslash in front, and
  // line breaks are dropped because a raw one would end the string early: a"b becomes "a\"b".
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n' || c == '\r') continue;
    out += c;
  }
  return out + "\"";
}

class ButtonPeer : public HookedPeer<ViewPeer> {
 public:
  explicit ButtonPeer(View& view) : HookedPeer(view) {
    setWidget(gtk_button_new(), nullptr);
    g_signal_connect(widget(), "clicked", G_CALLBACK(&ButtonPeer::onClicked), this);
  }
  // The handler carries a raw this, so it has to go before the peer does; the GTK button may live
  // longer if something else holds a reference.
  ~ButtonPeer() override { g_signal_handlers_disconnect_by_data(widget(), this); }

 protected:
  void syncAppearance() override {
    if (auto* button = dynamic_cast<Button*>(&view())) {
      const char* current = gtk_button_get_label(GTK_BUTTON(widget()));
      // A new button has no label, so current is null and even an empty title gets set once. After
      // that the label is touched only when the title differs.
      if (!current || button->title() != current) gtk_button_set_label(GTK_BUTTON(widget()), button->title().c_str());
    }
    HookedPeer::syncAppearance();
  }

  std::string extraCss() const override {
    // Clears the spacing, border and shadow the GTK theme gives buttons, which would otherwise add
    // to the size and look the view asks for.
    std::string css = "padding:0;margin:0;min-width:0;min-height:0;border:none;box-shadow:none;";
    auto* button = dynamic_cast<Button*>(&view());
    if (!button) return css;
    css += "color:" + cssColor(button->titleColor()) + ";";
    std::string image;
    if (!button->backgroundImage().empty()) {
      auto path = Bundle::main().pathForResource(button->backgroundImage(), "png");
      // The second lookup, with no extension, finds resources whose name already carries one, such
      // as "ok.jpg".
      if (!path) path = Bundle::main().pathForResource(button->backgroundImage(), "");
      if (path) {
        // Gives null when the path is not absolute or cannot be converted; image then stays empty
        // and the button is styled as if it had none.
        char* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
        if (uri) {
          image = uri;
          g_free(uri);
        }
      }
    }
    // The image is stretched to the full button without keeping its proportions. With no image and
    // a fully transparent view colour, the theme's own button background is switched off too, so
    // that what lies beneath shows through.
    if (!image.empty()) css += "background-image:url(" + cssString(image) + ");background-size:100% 100%;";
    else if (view().backgroundColor().alpha == 0) css += "background:none;";
    return css;
  }

 private:
  static void onClicked(GtkButton* widget, gpointer data) {
    // The action may run any program code, including code that removes this button. The send is
    // therefore the last step, and self is not used after it.
    ObjectGuard guard(widget);
    auto* self = static_cast<ButtonPeer*>(data);
    if (auto* button = dynamic_cast<Button*>(&self->view())) button->sendActionsForControlEvents(kControlEventTouchUpInside);
  }
};

// ---------------------------------------------------------------- text field

// UTF-16 code units in the first `chars` characters of a UTF-8 text.
std::size_t utf16Units(const std::string& text, long chars) {
  // A negative chars counts the whole text. Characters from U+10000 up take two units, others one:
  // for "a", an emoji and "b", chars = 2 gives 1 + 2 = 3 and chars = -1 gives 4.
  const char* p = text.c_str();
  const char* end = p + text.size();
  std::size_t units = 0;
  for (long i = 0; (chars < 0 || i < chars) && p < end && *p; ++i) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    // The validated read returns -1 for a malformed sequence and -2 for one cut off at the end.
    // Both are huge as unsigned values, so they are ruled out before the range test and count as
    // one unit.
    units += (c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2) && c >= 0x10000) ? 2 : 1;
    p = g_utf8_next_char(p);
  }
  return units;
}

// Keeps a GTK entry and a TextField model in step, with the model in charge. User edits are
// stopped before GTK carries them out and offered to the model by edit; showModelText then copies
// the result back, with applying_ telling that copy apart from typing.
class TextFieldPeer : public HookedPeer<ViewPeer> {
 public:
  explicit TextFieldPeer(View& view) : HookedPeer(view) {
    setWidget(gtk_entry_new(), nullptr);
    // GtkEntry hands its editing to an inner text widget, and the insert and delete signals must
    // be caught and stopped there. The entry owns that widget, so text_ is valid only as long as
    // the entry is.
    text_ = GTK_WIDGET(gtk_editable_get_delegate(GTK_EDITABLE(widget())));
    g_signal_connect(text_, "insert-text", G_CALLBACK(&TextFieldPeer::onInsert), this);
    g_signal_connect(text_, "delete-text", G_CALLBACK(&TextFieldPeer::onDelete), this);
    g_signal_connect(widget(), "activate", G_CALLBACK(&TextFieldPeer::onActivate), this);
  }
  ~TextFieldPeer() override {
    g_signal_handlers_disconnect_by_data(text_, this);
    g_signal_handlers_disconnect_by_data(widget(), this);
  }

 protected:
  void syncAppearance() override {
    if (auto* field = this->field()) {
      gtk_entry_set_placeholder_text(GTK_ENTRY(widget()), field->placeholder().c_str());
      showModelText();
    }
    HookedPeer::syncAppearance();
  }

 private:
  TextField* field() const { return dynamic_cast<TextField*>(&view()); }

  void showModelText() {
    TextField* field = this->field();
    if (!field) return;
    // Equal text is left alone, since setting it again would disturb the cursor and selection for
    // nothing.
    if (field->text() == gtk_editable_get_text(GTK_EDITABLE(widget()))) return;
    // Setting the text emits delete-text and insert-text on the inner widget. Without this flag
    // the handlers would take them for typing, stop them and send them to the model again.
    applying_ = true;
    gtk_editable_set_text(GTK_EDITABLE(widget()), field->text().c_str());
    applying_ = false;
  }

  // Typing goes through the model (and its delegate); the entry then shows the model's text.
  void edit(long startChar, long endChar, const std::string& replacement) {
    TextField* field = this->field();
    if (!field) return;
    std::string before = field->text();
    // GTK counts characters, the model UTF-16 units, so both ends are converted against the text
    // before the edit. With "a", an emoji and "b", deleting characters 1 to 2 gives location 1 and
    // length 3 - 1 = 2; an end of -1 means the end of the text and gives 4 - 1 = 3.
    std::size_t location = utf16Units(before, startChar);
    std::size_t length = endChar < 0 ? utf16Units(before, -1) - location : utf16Units(before, endChar) - location;
    bool accepted = field->replaceCharacters(location, length, replacement);
    // Needed whether or not the edit was accepted: GTK's own change was stopped, and the model may
    // hold something other than what was typed.
    showModelText();
    long cursor = startChar + (accepted ? g_utf8_strlen(replacement.c_str(), -1) : (endChar < 0 ? 0 : endChar - startChar));
    gtk_editable_set_position(GTK_EDITABLE(widget()), static_cast<int>(cursor));
  }

  static void onInsert(GtkEditable* editable, const char* text, int length, int* position, gpointer data) {
    auto* self = static_cast<TextFieldPeer*>(data);
    // During showModelText the signal passes through, so GTK's default handler really changes the
    // entry.
    if (self->applying_) return;
    g_signal_stop_emission_by_name(editable, "insert-text");
    ObjectGuard guard(editable);
    // A negative length means text ends at its null byte; otherwise length is in bytes, while
    // *position counts characters.
    std::string piece(text, length < 0 ? std::strlen(text) : static_cast<std::size_t>(length));
    self->edit(*position, *position, piece);
  }

  // A deletion is an edit with an empty replacement. An end of -1, meaning up to the end of the
  // text, is passed on as it is because edit handles it.
  static void onDelete(GtkEditable* editable, int start, int end, gpointer data) {
    auto* self = static_cast<TextFieldPeer*>(data);
    if (self->applying_) return;
    g_signal_stop_emission_by_name(editable, "delete-text");
    ObjectGuard guard(editable);
    self->edit(start, end, "");
  }

  static void onActivate(GtkEntry* entry, gpointer data) {
    ObjectGuard guard(entry);
    if (auto* field = static_cast<TextFieldPeer*>(data)->field()) field->pressReturn();
  }

  GtkWidget* text_ = nullptr;
  bool applying_ = false;
};

// ---------------------------------------------------------------- activity indicator

class SpinnerPeer : public HookedPeer<ViewPeer> {
 public:
  explicit SpinnerPeer(View& view) : HookedPeer(view) { setWidget(gtk_spinner_new(), nullptr); }

 protected:
  void syncAppearance() override {
    if (auto* indicator = dynamic_cast<ActivityIndicatorView*>(&view())) {
      gtk_spinner_set_spinning(GTK_SPINNER(widget()), indicator->isAnimating());
      // Stopped indicators hide themselves.
      gtk_widget_set_opacity(widget(), indicator->isAnimating() ? 1.0 : 0.0);
    }
    HookedPeer::syncAppearance();
  }
  std::string extraCss() const override {
    auto* indicator = dynamic_cast<ActivityIndicatorView*>(&view());
    // The spinner is drawn in the CSS text colour; styles other than the grey one get white.
    if (indicator && indicator->style() == ActivityIndicatorView::kStyleGray) return "color:rgba(128,128,128,1);";
    return "color:rgba(255,255,255,1);";
  }
};

// ---------------------------------------------------------------- alert

// An alert is drawn inside the program's window, over everything in it: a
// dimmed layer that takes all input of the window, with the alert's card in
// its middle.
class AlertPeerImpl : public HookedPeer<AlertPeer> {
 public:
  explicit AlertPeerImpl(View& view) : HookedPeer(view) {
    // Subviews (an activity indicator) float over the alert's content.
    setWidget(nullptr, newViewBox());
    // The box lies over the whole card, buttons included. If it could be a pointer target, it
    // would take the clicks meant for them.
    gtk_widget_set_can_target(box(), FALSE);
  }
  // Takes down an alert still on screen, as its buttons hold a raw pointer to this peer and the
  // backdrop a reference that must be given back.
  ~AlertPeerImpl() override { dismiss(false); }

  // Builds the alert from the inside out: content and the subview box in a card, the card in a
  // backdrop, the backdrop over the host window. A call while the alert is up does nothing. With
  // no host, backdrop_ stays null, so a later call can try again.
  void show() override {
    auto* alert = dynamic_cast<AlertView*>(&view());
    if (!alert || backdrop_) return;
    GtkOverlay* host = alertHost();
    if (!host) {
      logLine(LogLevel::Warning, "alert: no window to show it in: " + alert->message().value_or(""));
      return;
    }
    GtkWidget* card = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(card), content(*alert));
    gtk_overlay_add_overlay(GTK_OVERLAY(card), box());
    gtk_widget_set_halign(card, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(card, GTK_ALIGN_CENTER);
    // The card claims the full height of the vertical backdrop; only then does the centred
    // alignment place it in the middle instead of at the top.
    gtk_widget_set_vexpand(card, TRUE);
    gtk_widget_set_size_request(card, 280, -1);
    gtk_widget_set_margin_start(card, 8);
    gtk_widget_set_margin_end(card, 8);
    cardStyle_.apply(card, "background-color:rgba(247,247,247,1);border-radius:10px;"
                           "box-shadow:0 2px 12px rgba(0,0,0,0.45);");

    // The peer holds its own reference, so the backdrop and the buttons inside it stay valid even
    // if the host window goes first. dismiss releases it.
    backdrop_ = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
    backdropStyle_.apply(backdrop_, "background-color:rgba(0,0,0,0.3);");
    gtk_box_append(GTK_BOX(backdrop_), card);
    host_ = host;
    // The host belongs to its window and may be destroyed while the alert is up; GObject then sets
    // host_ to null, which dismiss checks.
    g_object_add_weak_pointer(G_OBJECT(host_), reinterpret_cast<gpointer*>(&host_));
    // The backdrop is not mapped yet, so this only connects handlers. Adding it to the host then
    // maps it, which records the layer and saves the window's focus.
    setModalLayer(backdrop_, true);
    gtk_overlay_add_overlay(host_, backdrop_);
    refresh();
  }

  void dismiss(bool) override {
    if (!backdrop_) return;
    // Handlers go first, while the buttons are sure to exist, so that no later click reaches this
    // peer.
    for (GtkWidget* button : buttons_) g_signal_handlers_disconnect_by_data(button, this);
    buttons_.clear();
    // The box outlives the card (the peer holds it) and goes back to no parent.
    if (GtkWidget* parent = gtk_widget_get_parent(box())) gtk_overlay_remove_overlay(GTK_OVERLAY(parent), box());
    GtkWidget* backdrop = backdrop_;
    // Cleared before the overlay is taken apart: removal moves the focus, which can run other
    // code, and a nested dismiss then returns at once instead of releasing the backdrop twice.
    backdrop_ = nullptr;
    if (host_) {
      g_object_remove_weak_pointer(G_OBJECT(host_), reinterpret_cast<gpointer*>(&host_));
      if (gtk_widget_get_parent(backdrop) == GTK_WIDGET(host_)) gtk_overlay_remove_overlay(host_, backdrop);
      host_ = nullptr;
    }
    g_object_unref(backdrop);
  }

  // Takes over done only when the alert is on screen. On false the callback is untouched and
  // remains the caller's to run.
  bool takeDrawnCallback(std::function<void()>& done) override {
    if (!backdrop_) return false;
    callWhenDrawn(backdrop_, std::move(done));
    return true;
  }

 private:
  GtkWidget* content(const AlertView& alert) {
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(content, 16);
    gtk_widget_set_margin_bottom(content, 16);
    gtk_widget_set_margin_start(content, 16);
    gtk_widget_set_margin_end(content, 16);
    if (alert.title() && !alert.title()->empty()) {
      GtkWidget* title = gtk_label_new(nullptr);
      // The escaping printf keeps characters such as & and < in a title from being read as markup.
      char* markup = g_markup_printf_escaped("<b>%s</b>", alert.title()->c_str());
      gtk_label_set_markup(GTK_LABEL(title), markup);
      g_free(markup);
      gtk_label_set_wrap(GTK_LABEL(title), TRUE);
      gtk_box_append(GTK_BOX(content), title);
    }
    if (alert.message() && !alert.message()->empty()) {
      GtkWidget* message = gtk_label_new(alert.message()->c_str());
      gtk_label_set_wrap(GTK_LABEL(message), TRUE);
      gtk_label_set_max_width_chars(GTK_LABEL(message), 40);
      gtk_label_set_justify(GTK_LABEL(message), GTK_JUSTIFY_CENTER);
      gtk_box_append(GTK_BOX(content), message);
    }
    const auto& titles = alert.buttonTitles();
    if (!titles.empty()) {
      GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
      gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
      for (std::size_t i = 0; i < titles.size(); ++i) {
        GtkWidget* button = gtk_button_new_with_label(titles[i].c_str());
        // The button carries its place in buttonTitles, which onButton passes on: with the titles
        // "Cancel" and "OK", a click on the second calls clickButton(1).
        g_object_set_data(G_OBJECT(button), "kelo-index", GINT_TO_POINTER(static_cast<int>(i)));
        g_signal_connect(button, "clicked", G_CALLBACK(&AlertPeerImpl::onButton), this);
        gtk_widget_set_hexpand(button, TRUE);
        gtk_box_append(GTK_BOX(row), button);
        buttons_.push_back(button);
      }
      gtk_box_append(GTK_BOX(content), row);
    }
    return content;
  }

  static void onButton(GtkButton* button, gpointer data) {
    ObjectGuard guard(button);
    int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "kelo-index"));
    auto* self = static_cast<AlertPeerImpl*>(data);
    // Comes last because a click can dismiss the alert or end the peer; nothing of self is used
    // afterwards.
    if (auto* alert = dynamic_cast<AlertView*>(&self->view())) alert->clickButton(index);
  }

  GtkWidget* backdrop_ = nullptr;  // on screen while set
  GtkOverlay* host_ = nullptr;     // weak pointer
  std::vector<GtkWidget*> buttons_;
  WidgetStyle backdropStyle_, cardStyle_;
};

// ---------------------------------------------------------------- window

class WindowPeer;
// Living window peers in order of creation, as raw pointers: the constructor adds each one and the
// destructor removes it. The lookups below rely on no dead entry staying here.
std::vector<WindowPeer*>& windowPeers() {
  static std::vector<WindowPeer*> peers;
  return peers;
}

}  // namespace


// Returns a reference for callers to write to. A window reads the title once, on construction, so
// a later change does not reach windows that already exist.
std::string& defaultWindowTitle() {
  static std::string title;
  return title;
}

namespace {

class WindowPeer : public HookedPeer<ViewPeer> {
 public:
  explicit WindowPeer(View& view) : HookedPeer(view) {
    window_ = GTK_WINDOW(gtk_window_new());
    // GTK drops its own reference in gtk_window_destroy; this extra one keeps window_ valid until
    // the destructor's final unref.
    g_object_ref(window_);
    GtkWidget* root = newViewBox();
    gtk_widget_set_overflow(root, GTK_OVERFLOW_HIDDEN);
    setWidget(nullptr, root);
    // Alerts lie over the content in the same window.
    GtkWidget* overlay = gtk_overlay_new();
    // The root box fills the window and the overlay around it leaves room for alerts.
    // overlayOfWindow counts on the overlay being the window's direct child.
    gtk_overlay_set_child(GTK_OVERLAY(overlay), root);
    gtk_window_set_child(window_, overlay);
    gtk_window_set_title(window_, defaultWindowTitle().c_str());
    g_signal_connect(window_, "close-request", G_CALLBACK(&WindowPeer::onCloseRequest), this);
    applySize();
    windowPeers().push_back(this);
    // makeKeyAndVisible registers the window without telling its peer: look
    // again once the main loop runs.
    g_idle_add([](gpointer) -> gboolean {
      // Captures no peer, so it does no harm if this window is gone by then; it looks only at
      // peers still listed.
      refreshWindowPresence();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  ~WindowPeer() override {
    auto& peers = windowPeers();
    // Leaves the list first, so that code run during the teardown cannot look up a half-destroyed
    // window.
    peers.erase(std::remove(peers.begin(), peers.end(), this), peers.end());
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_window_set_child(window_, nullptr);
    gtk_window_destroy(window_);
    g_object_unref(window_);
  }

  GtkWindow* window() const { return window_; }

  void frameChanged() override {
    HookedPeer::frameChanged();
    applySize();
  }
  void hiddenChanged() override { updatePresence(); }
  void subviewsChanged() override {
    HookedPeer::subviewsChanged();
    updatePresence();
  }
  void appearanceChanged() override {
    HookedPeer::appearanceChanged();
    updatePresence();
  }
  // A window shows once it is one of the application's windows and not hidden.
  void updatePresence() {
    const auto& windows = Application::getInstance().windows();
    bool registered = std::any_of(windows.begin(), windows.end(), [&](const auto& w) { return w.get() == &view(); });
    bool show = !view().isHidden() && (registered || Application::getInstance().keyWindow().get() == &view());
    // Presents only a window that is not visible, so ordinary appearance changes don't raise it
    // again and again. closedByUser_ is never reset, so a window the user closed is not brought
    // back by a refresh.
    if (show && !closedByUser_ && !gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_window_present(window_);
    if (!show && gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
  }

 protected:
  void syncAppearance() override {
    Color background = view().backgroundColor();
    style().apply(box(), background.alpha > 0 ? "background-color:" + cssColor(background) + ";" : "");
  }

 private:
  void applySize() {
    Rect frame = view().frame();
    auto screen = Application::getInstance().mainScreenBounds();
    // One missing side replaces the whole frame: 320 by 0 becomes the main screen's size, or 800
    // by 600 if that is unknown, not 320 by something.
    if (frame.width <= 0 || frame.height <= 0) frame = screen.value_or(Rect{0, 0, 800, 600});
    gtk_window_set_default_size(window_, static_cast<int>(frame.width), static_cast<int>(frame.height));
  }

  static gboolean onCloseRequest(GtkWindow* window, gpointer data) {
    auto* self = static_cast<WindowPeer*>(data);
    // Set before hiding, so that a presence update set off by the hiding or by windowClosedByUser
    // does not present the window again.
    self->closedByUser_ = true;
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    // Called once the window is hidden, so anyWindowVisible no longer counts it.
    windowClosedByUser();
    // TRUE stops GTK's default handling, which would destroy the window while the peer still uses
    // it.
    return TRUE;
  }

  GtkWindow* window_ = nullptr;
  bool closedByUser_ = false;
};

}  // namespace

// Matches by the view's address. Null means the view has no living window peer.
GtkWindow* gtkWindowOf(const View& window) {
  for (WindowPeer* peer : windowPeers())
    if (&peer->view() == &window) return peer->window();
  return nullptr;
}

// The key window wins even while it is hidden; without one, the oldest visible window is taken.
// Callers must expect null when neither exists.
GtkWindow* applicationGtkWindow() {
  if (auto key = Application::getInstance().keyWindow())
    if (GtkWindow* window = gtkWindowOf(*key)) return window;
  for (WindowPeer* peer : windowPeers())
    if (gtk_widget_get_visible(GTK_WIDGET(peer->window()))) return peer->window();
  return nullptr;
}

// Accepts null, so the result of applicationGtkWindow can be passed straight in.
GtkOverlay* overlayOfWindow(GtkWindow* window) {
  GtkWidget* child = window ? gtk_window_get_child(window) : nullptr;
  return child && GTK_IS_OVERLAY(child) ? GTK_OVERLAY(child) : nullptr;
}

bool anyWindowVisible() {
  for (WindowPeer* peer : windowPeers())
    if (gtk_widget_get_visible(GTK_WIDGET(peer->window()))) return true;
  return false;
}

void refreshWindowPresence() {
  for (WindowPeer* peer : windowPeers()) peer->updatePresence();
}

std::unique_ptr<ViewPeer> makeNativePeer(View& view, ViewKind kind) {
  // There is no default case, so a compiler that checks switches can point out a ViewKind added
  // without a peer. A value outside the enum ends in the null return.
  switch (kind) {
    case ViewKind::Plain: return std::make_unique<PlainPeer>(view);
    case ViewKind::Web: return makeWebViewPeer(view);
    case ViewKind::Alert: return std::make_unique<AlertPeerImpl>(view);
    case ViewKind::ActivityIndicator: return std::make_unique<SpinnerPeer>(view);
    case ViewKind::Button: return std::make_unique<ButtonPeer>(view);
    case ViewKind::TextField: return std::make_unique<TextFieldPeer>(view);
    case ViewKind::Window: return std::make_unique<WindowPeer>(view);
  }
  return nullptr;
}

}  // namespace platform::gtkimpl
