/*
 * Answers the web view's requests for the application scheme and the media schemes without
 * blocking the main thread. A request is copied into plain data and parked under a number in
 * pending_, and a blocking job computes the response. The job then posts that number back to the
 * main thread, where finish looks the request up and hands the response to WebKit. Both register
 * methods lead to the same handler, told apart by the Slot passed with the registration.
 */
#include "shell/window/webkit_schemes.hpp"

#include <libsoup/soup.h>

#include <utility>

#include "command/services.hpp"
#include "shell/bridge/bridge_origin.hpp"

namespace shell {

// Passed to WebKit as the callback's raw user data, so it must stay at one address as long as
// requests can arrive. That is why slots are allocated singly and held by pointer: growth of
// slots_ moves the pointers, not the slots.
struct WebKitSchemes::Slot {
  WebKitSchemes* owner = nullptr;
  std::string scheme;
  const MediaScheme* media = nullptr;  // null for the application scheme
};

WebKitSchemes::WebKitSchemes(WebKitWebContext* context, MainThread& main_thread, const WindowManager& windows,
                             AssetCatalog catalog)
    : context_(context), main_thread_(main_thread), windows_(windows), catalog_(catalog) {}

// Requests without an answer yet are ended with an error, so the page is not left waiting, and the
// reference that handle took on each is released.
WebKitSchemes::~WebKitSchemes() {
  for (auto& [id, request] : pending_) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the shell is stopping");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_object_unref(request);
  }
}

void WebKitSchemes::register_media_schemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (const MediaScheme& scheme : media_schemes()) {
    auto slot = std::make_unique<Slot>(Slot{this, std::string(scheme.name), &scheme});
    webkit_web_context_register_uri_scheme(context_, slot->scheme.c_str(), &WebKitSchemes::on_request, slot.get(),
                                           nullptr);
    // Marked secure, so that a secure page may load from the scheme without it counting as mixed
    // content.
    webkit_security_manager_register_uri_scheme_as_secure(security, slot->scheme.c_str());
    // Lets pages of another origin make CORS requests to the media schemes; the application scheme
    // is registered without this.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, slot->scheme.c_str());
    slots_.push_back(std::move(slot));
  }
}

void WebKitSchemes::register_app_scheme() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // The null media pointer is what makes handle serve from the asset catalog.
  auto slot = std::make_unique<Slot>(Slot{this, app_scheme, nullptr});
  webkit_web_context_register_uri_scheme(context_, slot->scheme.c_str(), &WebKitSchemes::on_request, slot.get(),
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, slot->scheme.c_str());
  slots_.push_back(std::move(slot));
}

void WebKitSchemes::on_request(WebKitURISchemeRequest* request, gpointer slot_ptr) {
  auto* slot = static_cast<Slot*>(slot_ptr);
  slot->owner->handle(*slot, request);
}

// Runs in WebKit's callback and must not wait for the content. Everything the answer depends on is
// read from the request here, because the job sees only copies.
void WebKitSchemes::handle(const Slot& slot, WebKitURISchemeRequest* request) {
  SchemeRequest copy;
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  copy.method = method != nullptr ? method : "GET";
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  copy.url = uri != nullptr ? uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer list) {
          // Appended one by one, so a header that occurs twice stays two entries.
          static_cast<HeaderList*>(list)->emplace_back(name, value);
        },
        &copy.headers);
  }
  copy.webview_label = windows_.label_of(webkit_uri_scheme_request_get_web_view(request));

  std::uint64_t id = next_id_++;
  // The extra reference keeps the request alive after this callback returns; finish or the
  // destructor gives it back.
  pending_.emplace(id, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  if (application_ == nullptr) {
    // Pages load only once the loop runs, and the core is attached before that.
    finish(id, SchemeResponse{503, {{"Content-Type", "text/plain; charset=utf-8"}}, "the core is not running"});
    return;
  }

  // Both branches capture by value, as the function runs on another thread after this one has
  // returned.
  std::function<SchemeResponse()> respond;
  if (slot.media == nullptr) {
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    // Decided from the whole URL, since the path alone does not tell the origin; a foreign one
    // gets 404 before the catalog is asked.
    bool on_origin = is_app_page_uri(copy.url);
    respond = [catalog = catalog_, path = std::string(path != nullptr ? path : ""), on_origin] {
      if (!on_origin) return SchemeResponse{404, {{"Content-Type", "text/plain; charset=utf-8"}}, "not found"};
      AppResponse file = respond_to_app_request(catalog, path);
      return SchemeResponse{file.status, std::move(file.headers), std::move(file.body)};
    };
  } else {
    // The copy is moved away here, so it must not be read below this point.
    respond = [state = application_->handle().services().facet_media(), responder = slot.media->respond,
               copy = std::move(copy)] { return responder(state, copy); };
  }
  MainThread* main = &main_thread_;
  // The worker only carries the object pointer and the number along; pending_ and the WebKit
  // request are touched in the posted task alone, so they need no lock.
  auto job = application_->runtime().spawn_blocking([this, id, respond, main] {
    SchemeResponse response = respond();
    main->post([this, id, response = std::move(response)]() mutable { finish(id, std::move(response)); });
  });
  (void)job;  // not awaited: the job posts its answer; the pool is joined at exit
}

void WebKitSchemes::finish(std::uint64_t id, SchemeResponse response) {
  auto found = pending_.find(id);
  // An unknown number is ignored, so a request is never finished twice.
  if (found == pending_.end()) return;
  WebKitURISchemeRequest* request = found->second;
  pending_.erase(found);

  auto length = static_cast<gint64>(response.body.size());
  // The bytes are copied and the stream keeps its own reference to them, so neither depends on the
  // response living on.
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // The content type is set on the answer itself and is also kept among the headers below. The
    // comparison goes through a helper because header names ignore case.
    if (header_name_equals(name, "Content-Type")) {
      webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  // Releases the reference taken in handle, last because the request is still needed for the call
  // above.
  g_object_unref(request);
}

}  // namespace shell
