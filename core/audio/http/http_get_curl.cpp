// The HTTP boundary over libcurl's easy interface.
#include <curl/curl.h>

#include <cstring>
#include <memory>

#include "audio/http/http_get.h"

// libcurl may write up to CURL_ERROR_SIZE bytes straight into the caller's buffer, so a smaller
// boundary size has to stop the build.
static_assert(QV_HTTP_ERROR_SIZE >= CURL_ERROR_SIZE, "libcurl's error text must fit the boundary's buffer");

namespace {

// libcurl aborts the transfer on a non-zero answer. Its user pointer is the whole request, not
// `request.user` as for the header and body callbacks, because the stop function itself has to be
// found first.
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& request = *static_cast<const qv_http_get_request*>(user);
  return request.stop != nullptr && request.stop(request.user) != 0 ? 1 : 0;
}

void copy_text(char* error_text, const char* text) {
  // `strncpy` writes no terminator when the text has 255 bytes or more, hence the explicit NUL in
  // the last byte.
  std::strncpy(error_text, text, QV_HTTP_ERROR_SIZE - 1);
  error_text[QV_HTTP_ERROR_SIZE - 1] = '\0';
}

}  // namespace

extern "C" int32_t qv_http_get(const qv_http_get_request* request, char* error_text) {
  error_text[0] = '\0';
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    copy_text(error_text, "curl_easy_init failed");
    return QV_HTTP_NO_HANDLE;
  }
  struct curl_slist* headers = nullptr;
  if (request->header != nullptr) headers = curl_slist_append(headers, request->header);
  // libcurl keeps only a pointer to the list, so the list must live until `curl_easy_perform` has
  // returned.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_URL, request->url);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
  if (header_list) curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, request->on_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, request->user);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, request->on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, request->user);
  // Progress calls are off by default in libcurl; without this line the stop function would never
  // be asked.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &on_transfer_info);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, request);
  // No overall time-out, but a stalled body fails instead of hanging for ever.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, request->stall_seconds);
  const CURLcode rc = curl_easy_perform(curl.get());
  // An HTTP error status such as 404 also ends here as done, since libcurl is not told to fail on
  // it; the caller judges the status from the headers.
  if (rc == CURLE_OK) {
    error_text[0] = '\0';
    return QV_HTTP_DONE;
  }
  // libcurl does not fill the buffer for every failure, so the generic text of the code stands in.
  if (error_text[0] == '\0') copy_text(error_text, curl_easy_strerror(rc));
  return QV_HTTP_FAILED;
}
