// Runs inside WebKit's web process, loaded by the GTK web view peer. The UI
// process is never told which frame asked for a navigation, so this side says
// it instead:
// - every frame gets window.nativeChannel.postMessage(text), which sends the
//   text to the web view with the frame's own URL, origin and main-frame flag;
// - each page says whether it has embedded a frame, so that a navigation the
//   UI process cannot attribute is known to come from the main frame only
//   while there is no other frame;
// - each sender is named by its frame and that frame's document number, and an
//   answer the view sends back ("page-channel.evaluate") is evaluated in that
//   frame only while it still shows that document: an answer never reaches
//   another document, whatever it defines.
// Origins are read in an isolated script world, where the page's scripts
// cannot have replaced the built-ins.
#include <webkit/webkit-web-process-extension.h>

#include <string>
#include <unordered_map>

namespace {

constexpr const char* kMessageName = "page-channel.message";
constexpr const char* kFramesName = "page-channel.frames";
constexpr const char* kEvaluateName = "page-channel.evaluate";

WebKitScriptWorld* isolatedWorld() {
  static WebKitScriptWorld* world = webkit_script_world_new_with_name("page-channel");
  return world;
}

// Evaluates a script in the frame's isolated world; "" when it gives no text.
std::string evaluateIsolated(WebKitFrame* frame, const char* script) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, isolatedWorld());
  JSCValue* value = jsc_context_evaluate(context, script, -1);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    char* chars = jsc_value_to_string(value);
    text = chars ? chars : "";
    g_free(chars);
  }
  if (value) g_object_unref(value);
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  g_object_unref(context);
  return text;
}

// The origin of the frame's document: "null" when it is opaque (data:,
// sandboxed, or inherited from an opaque creator), "file://" for a file page
// (whose serialization WebKit may hide when files are kept apart).
std::string frameOrigin(WebKitFrame* frame) {
  // Storage is refused to opaque origins only, whatever the file settings.
  std::string opaque = evaluateIsolated(frame,
                                        "(function () { try { void window.localStorage; return 'no'; }"
                                        " catch (e) { return 'yes'; } })()");
  if (opaque != "no") return "null";
  const char* uri = webkit_frame_get_uri(frame);
  if (uri && g_str_has_prefix(uri, "file:")) return "file://";
  std::string origin = evaluateIsolated(frame, "String(self.origin)");
  return origin.empty() ? "null" : origin;
}

void sendToView(WebKitWebPage* page, const char* name, GVariant* parameters) {
  WebKitUserMessage* message = webkit_user_message_new(name, parameters);
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

// How many documents each frame has had a channel for: a channel made for an
// earlier one speaks for nobody.
std::unordered_map<guint64, guint64>& documentCounts() {
  static std::unordered_map<guint64, guint64> counts;
  return counts;
}

// The frames by id, held weakly, with the page each belongs to, so that an
// answer finds its frame again.
struct KnownFrame {
  GWeakRef frame;
  guint64 page = 0;
};

std::unordered_map<guint64, KnownFrame*>& knownFrames() {
  static std::unordered_map<guint64, KnownFrame*> frames;
  return frames;
}

void rememberFrame(WebKitWebPage* page, WebKitFrame* frame) {
  guint64 id = webkit_frame_get_id(frame);
  auto& frames = knownFrames();
  auto it = frames.find(id);
  if (it == frames.end()) {
    auto* known = new KnownFrame;
    g_weak_ref_init(&known->frame, frame);
    it = frames.emplace(id, known).first;
  } else {
    g_weak_ref_set(&it->second->frame, frame);
  }
  it->second->page = webkit_web_page_get_id(page);
}

// The frame with this id in the page while it exists (a new reference), else null.
WebKitFrame* frameWithId(WebKitWebPage* page, guint64 id) {
  auto& frames = knownFrames();
  auto it = frames.find(id);
  if (it == frames.end()) return nullptr;
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&it->second->frame));
  if (!frame) {
    g_weak_ref_clear(&it->second->frame);
    delete it->second;
    frames.erase(it);
    documentCounts().erase(id);
    return nullptr;
  }
  if (it->second->page != webkit_web_page_get_id(page)) {
    g_object_unref(frame);
    return nullptr;
  }
  return frame;
}

// One frame's channel: valid only while the frame still shows the document it
// was made for.
struct Channel {
  GWeakRef page, frame;
  guint64 frameId = 0;
  guint64 document = 0;
  std::string origin;  // read on the first message: a document keeps its origin
};

void freeChannel(gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  g_weak_ref_clear(&channel->page);
  g_weak_ref_clear(&channel->frame);
  delete channel;
}

void onPostMessage(const char* text, gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&channel->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&channel->frame));
  // A function kept from a document the frame has left speaks for nobody.
  if (page && frame && text && documentCounts()[channel->frameId] == channel->document) {
    const char* uri = webkit_frame_get_uri(frame);
    if (channel->origin.empty()) channel->origin = frameOrigin(frame);
    sendToView(page, kMessageName,
               g_variant_new("(ssbstt)", text, uri ? uri : "", webkit_frame_is_main_frame(frame),
                             channel->origin.c_str(), channel->frameId, channel->document));
  }
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
}

void installChannel(WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context(frame);
  auto* channel = new Channel;
  g_weak_ref_init(&channel->page, page);
  g_weak_ref_init(&channel->frame, frame);
  channel->frameId = webkit_frame_get_id(frame);
  channel->document = ++documentCounts()[channel->frameId];
  rememberFrame(page, frame);
  JSCValue* post = jsc_value_new_function(context, "postMessage", G_CALLBACK(onPostMessage), channel, freeChannel,
                                          G_TYPE_NONE, 1, G_TYPE_STRING);
  JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(object, "postMessage", post);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, "nativeChannel", JSC_VALUE_PROPERTY_CONFIGURABLE, object);
  g_object_unref(global);
  g_object_unref(object);
  g_object_unref(post);
  g_object_unref(context);
}

// Tells the view about the main frame's document: its URL, whether it has
// embedded a frame, its origin, and its frame id and document number.
void reportFrames(WebKitWebPage* page, WebKitFrame* mainFrame, bool framed) {
  const char* uri = mainFrame ? webkit_frame_get_uri(mainFrame) : nullptr;
  std::string origin = framed || !mainFrame ? std::string() : frameOrigin(mainFrame);
  guint64 id = mainFrame ? webkit_frame_get_id(mainFrame) : 0;
  guint64 document = mainFrame ? documentCounts()[id] : 0;
  sendToView(page, kFramesName, g_variant_new("(sbstt)", uri ? uri : "", framed, origin.c_str(), id, document));
}

// An answer from the view: evaluated in the page's own script world of the
// frame that asked, while that frame shows the document that asked; dropped
// otherwise. The frame must belong to the page the view talks to.
gboolean onViewMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kEvaluateName) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tts)"))) return TRUE;
  guint64 id = 0, document = 0;
  const char* script = nullptr;
  g_variant_get(parameters, "(tt&s)", &id, &document, &script);
  WebKitFrame* frame = frameWithId(page, id);
  if (!frame) return TRUE;
  auto count = documentCounts().find(id);
  if (count != documentCounts().end() && count->second == document) {
    JSCContext* context = webkit_frame_get_js_context(frame);
    JSCValue* result = jsc_context_evaluate(context, script, -1);
    if (result) g_object_unref(result);
    if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
    g_object_unref(context);
  }
  g_object_unref(frame);
  return TRUE;
}

struct Watch {
  GWeakRef page, frame;
};

void freeWatch(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  g_weak_ref_clear(&watch->page);
  g_weak_ref_clear(&watch->frame);
  delete watch;
}

void onFrameElement(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&watch->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&watch->frame));
  if (page && frame) reportFrames(page, frame, true);
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
}

// Watches the main frame's document for frame elements, from the isolated
// world; any one found, now or later, makes the page framed for good.
void watchForFrames(WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, isolatedWorld());
  auto* watch = new Watch;
  g_weak_ref_init(&watch->page, page);
  g_weak_ref_init(&watch->frame, frame);
  JSCValue* seen = jsc_value_new_function(context, nullptr, G_CALLBACK(onFrameElement), watch, freeWatch, G_TYPE_NONE, 0);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_set_property(global, "__frameSeen", seen);
  JSCValue* result = jsc_context_evaluate(context, R"js((function () {
    var seen = __frameSeen, told = false;
    delete self.__frameSeen;
    var selector = "iframe,frame,object,embed,portal,fencedframe";
    function look(node) {
      if (told || !node || node.nodeType !== 1) return;
      if (node.matches(selector) || node.querySelector(selector)) { told = true; seen(); }
    }
    if (document.querySelector(selector)) { told = true; seen(); return false; }
    new MutationObserver(function (records) {
      for (var i = 0; i < records.length && !told; i++)
        for (var j = 0; j < records[i].addedNodes.length; j++) look(records[i].addedNodes[j]);
    }).observe(document, { childList: true, subtree: true });
    return true;
  })())js", -1);
  bool frameless = result && jsc_value_is_boolean(result) && jsc_value_to_boolean(result);
  if (jsc_context_get_exception(context)) {
    frameless = false;
    jsc_context_clear_exception(context);
  }
  if (result) g_object_unref(result);
  g_object_unref(global);
  g_object_unref(seen);
  g_object_unref(context);
  reportFrames(page, frame, !frameless);
}

// Every new document of a frame. A frame that runs script says so itself,
// which also covers frames the main document's watch cannot see (inside
// shadow trees).
void onWindowObjectCleared(WebKitScriptWorld* /*world*/, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  installChannel(page, frame);
  if (webkit_frame_is_main_frame(frame)) watchForFrames(page, frame);
  else reportFrames(page, nullptr, true);
}

void onPageCreated(WebKitWebProcessExtension* /*extension*/, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(onViewMessage), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                   nullptr);
}
