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
// Every reference held here is owned by a GObjectPtr, GWeakPtr or GCharPtr; a
// new message and its parameters are floating, and sending them sinks them.
#include <webkit/webkit-web-process-extension.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/common/glib_ptr.h"

namespace {

using platform::GCharPtr;
using platform::GObjectPtr;
using platform::GWeakPtr;

constexpr const char* kMessageName = "page-channel.message";
constexpr const char* kFramesName = "page-channel.frames";
constexpr const char* kEvaluateName = "page-channel.evaluate";

// Made once and never destroyed: the world is in use until the web process
// has gone.
WebKitScriptWorld* isolatedWorld() {
  static auto* world = new GObjectPtr<WebKitScriptWorld>(webkit_script_world_new_with_name("page-channel"));
  return world->get();
}

// Runs a script in a context, leaving no exception behind; the script's value.
GObjectPtr<JSCValue> evaluate(JSCContext* context, const char* script) {
  GObjectPtr<JSCValue> value(jsc_context_evaluate(context, script, -1));
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  return value;
}

// Evaluates a script in the frame's isolated world; "" when it gives no text.
std::string evaluateIsolated(WebKitFrame* frame, const char* script) {
  GObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, isolatedWorld()));
  auto value = evaluate(context.get(), script);
  if (!value || !jsc_value_is_string(value.get())) return "";
  GCharPtr chars(jsc_value_to_string(value.get()));
  return chars ? chars.get() : "";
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

// parameters is floating: the message sinks it, and sending sinks the message.
void sendToView(WebKitWebPage* page, const char* name, GVariant* parameters) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
}

// How many documents each frame has had a channel for: a channel made for an
// earlier one speaks for nobody.
std::unordered_map<guint64, guint64>& documentCounts() {
  static std::unordered_map<guint64, guint64> counts;
  return counts;
}

// The frames by id, held weakly, with the page each belongs to, so that an
// answer finds its frame again. Never destroyed, like the frames' documents
// it counts alongside.
struct KnownFrame {
  explicit KnownFrame(WebKitFrame* f) : frame(f) {}
  GWeakPtr<WebKitFrame> frame;
  guint64 page = 0;
};

std::unordered_map<guint64, KnownFrame>& knownFrames() {
  static auto* frames = new std::unordered_map<guint64, KnownFrame>;
  return *frames;
}

void rememberFrame(WebKitWebPage* page, WebKitFrame* frame) {
  auto [it, added] = knownFrames().try_emplace(webkit_frame_get_id(frame), frame);
  if (!added) it->second.frame.reset(frame);
  it->second.page = webkit_web_page_get_id(page);
}

// The frame with this id in the page while it exists, else null.
GObjectPtr<WebKitFrame> frameWithId(WebKitWebPage* page, guint64 id) {
  auto& frames = knownFrames();
  auto it = frames.find(id);
  if (it == frames.end()) return nullptr;
  auto frame = it->second.frame.lock();
  if (!frame) {
    frames.erase(it);
    documentCounts().erase(id);
    return nullptr;
  }
  if (it->second.page != webkit_web_page_get_id(page)) return nullptr;
  return frame;
}

// One frame's channel: valid only while the frame still shows the document it
// was made for.
struct Channel {
  Channel(WebKitWebPage* p, WebKitFrame* f) : page(p), frame(f) {}
  GWeakPtr<WebKitWebPage> page;
  GWeakPtr<WebKitFrame> frame;
  guint64 frameId = 0;
  guint64 document = 0;
  std::string origin;  // read on the first message: a document keeps its origin
};

void onPostMessage(const char* text, gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  auto page = channel->page.lock();
  auto frame = channel->frame.lock();
  // A function kept from a document the frame has left speaks for nobody.
  if (!page || !frame || !text || documentCounts()[channel->frameId] != channel->document) return;
  const char* uri = webkit_frame_get_uri(frame.get());
  if (channel->origin.empty()) channel->origin = frameOrigin(frame.get());
  sendToView(page.get(), kMessageName,
             g_variant_new("(ssbstt)", text, uri ? uri : "", webkit_frame_is_main_frame(frame.get()),
                           channel->origin.c_str(), channel->frameId, channel->document));
}

void installChannel(WebKitWebPage* page, WebKitFrame* frame) {
  GObjectPtr<JSCContext> context(webkit_frame_get_js_context(frame));
  auto channel = std::make_unique<Channel>(page, frame);
  channel->frameId = webkit_frame_get_id(frame);
  channel->document = ++documentCounts()[channel->frameId];
  rememberFrame(page, frame);
  // The function owns the channel from here on, and deletes it when collected.
  GObjectPtr<JSCValue> post(jsc_value_new_function(
      context.get(), "postMessage", G_CALLBACK(onPostMessage), channel.release(),
      [](gpointer data) { delete static_cast<Channel*>(data); }, G_TYPE_NONE, 1, G_TYPE_STRING));
  GObjectPtr<JSCValue> object(jsc_value_new_object(context.get(), nullptr, nullptr));
  jsc_value_object_set_property(object.get(), "postMessage", post.get());
  GObjectPtr<JSCValue> global(jsc_context_get_global_object(context.get()));
  jsc_value_object_define_property_data(global.get(), "nativeChannel", JSC_VALUE_PROPERTY_CONFIGURABLE, object.get());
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
  auto frame = frameWithId(page, id);
  if (!frame) return TRUE;
  auto count = documentCounts().find(id);
  if (count != documentCounts().end() && count->second == document) {
    GObjectPtr<JSCContext> context(webkit_frame_get_js_context(frame.get()));
    evaluate(context.get(), script);
  }
  return TRUE;
}

struct Watch {
  Watch(WebKitWebPage* p, WebKitFrame* f) : page(p), frame(f) {}
  GWeakPtr<WebKitWebPage> page;
  GWeakPtr<WebKitFrame> frame;
};

void onFrameElement(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  auto page = watch->page.lock();
  auto frame = watch->frame.lock();
  if (page && frame) reportFrames(page.get(), frame.get(), true);
}

// Watches the main frame's document for frame elements, from the isolated
// world; any one found, now or later, makes the page framed for good.
void watchForFrames(WebKitWebPage* page, WebKitFrame* frame) {
  GObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, isolatedWorld()));
  // The function owns the watch from here on, and deletes it when collected.
  GObjectPtr<JSCValue> seen(jsc_value_new_function(
      context.get(), nullptr, G_CALLBACK(onFrameElement), new Watch(page, frame),
      [](gpointer data) { delete static_cast<Watch*>(data); }, G_TYPE_NONE, 0));
  GObjectPtr<JSCValue> global(jsc_context_get_global_object(context.get()));
  jsc_value_object_set_property(global.get(), "__frameSeen", seen.get());
  GObjectPtr<JSCValue> result(jsc_context_evaluate(context.get(), R"js((function () {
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
  })())js", -1));
  bool frameless = result && jsc_value_is_boolean(result.get()) && jsc_value_to_boolean(result.get());
  if (jsc_context_get_exception(context.get())) {
    frameless = false;
    jsc_context_clear_exception(context.get());
  }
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
