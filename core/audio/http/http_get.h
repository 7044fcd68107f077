/* One HTTP GET through libcurl: the plain C boundary between the model downloads and the HTTP
 * library, so a process that never downloads (the command tool answering a transcription) never
 * loads libcurl and the TLS, HTTP/2, LDAP and Kerberos libraries it brings.
 *
 * The caller keeps the transfer's state and logic; this side only drives libcurl: it follows
 * redirects, sends no signals, adds one request header when given, fails a body that moves less
 * than one byte a second for `stall_seconds`, and forwards libcurl's header, body and progress
 * callbacks unchanged. Every call blocks its calling thread until the transfer ends.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes answered by qv_http_get. */
enum {
  QV_HTTP_DONE = 0,     /* the transfer ended without an error of its own */
  QV_HTTP_FAILED = 1,   /* the transfer failed; the error text says why */
  QV_HTTP_NO_HANDLE = 2 /* no transfer could be started; the error text says why */
};

/* libcurl's own callback shapes: answer `size * count` to go on, anything else stops. */
typedef size_t (*qv_http_data_fn)(char* data, size_t size, size_t count, void* user);
/* Answers non-zero to stop the transfer. Called from the calling thread only. */
typedef int (*qv_http_stop_fn)(void* user);

typedef struct qv_http_get_request {
  const char* url;
  const char* header; /* one request header line such as "Range: bytes=10-", or NULL */
  long stall_seconds;
  qv_http_data_fn on_header;
  qv_http_data_fn on_body;
  qv_http_stop_fn stop;
  void* user; /* handed to the three callbacks */
} qv_http_get_request;

/* Error texts fit in this many bytes, their NUL included (libcurl's CURL_ERROR_SIZE). */
#define QV_HTTP_ERROR_SIZE 256

/* Runs one transfer. On QV_HTTP_FAILED and QV_HTTP_NO_HANDLE, `error_text` (QV_HTTP_ERROR_SIZE
 * bytes) holds libcurl's description of the failure; otherwise it holds an empty string. */
int32_t qv_http_get(const qv_http_get_request* request, char* error_text);

/* The plug-in file beside the executable, and its one exported function. */
#define QV_HTTP_PLUGIN_FILE "quorvantis-http.so"
#define QV_HTTP_PLUGIN_ENTRY "qv_http_plugin_get"
typedef int32_t (*qv_http_get_fn)(const qv_http_get_request* request, char* error_text);
typedef qv_http_get_fn (*qv_http_plugin_get_fn)(void);

#ifdef __cplusplus
}
#endif
