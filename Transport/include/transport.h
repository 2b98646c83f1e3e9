/* Transport: messages with attached files between hosts over TCP.
 *
 * Texts are NUL-terminated 8-bit texts in the boundary code page (FNK_CODEPAGE,
 * UTF-8 by default). No function throws; failures show in the result and in
 * the log that TRSetLogPath opens.
 */
#ifndef TRANSPORT_H
#define TRANSPORT_H

#ifdef __cplusplus
extern "C" {
#endif

#define TRANSPORT_API __attribute__((visibility("default")))

/* Create the process's transport: listen on `port` (0.0.0.0) and compress
 * payloads at gzip `level`. The first argument is ignored. The three names
 * are one function. A transport that already runs is stopped first. */
TRANSPORT_API void TRCreateClientTransport(int ignored, int port, int level);
TRANSPORT_API void TRCreateServerTransport(int ignored, int port, int level);
TRANSPORT_API void TRCreateTransportCustom(int ignored, int port, int level);

/* Wait (at most 30 s) for pending sends, close all connections, stop the
 * threads and close the log. Always 0. */
TRANSPORT_API int TRDestroyTransport(void);

/* Send "path|path|;body" or ";body" to host:port. Returns the message id, or
 * 2147483647 when no message could be built. NoWait: connect on an I/O
 * thread. Del: the attached files are deleted once the payload is built. */
TRANSPORT_API int TRSendMessage(const char* port, const char* host, const char* text);
TRANSPORT_API int TRSendMessageNoWait(const char* port, const char* host, const char* text);
TRANSPORT_API int TRSendMessageDel(const char* port, const char* host, const char* text);
TRANSPORT_API int TRSendMessageDelNoWait(const char* port, const char* host, const char* text);

/* The oldest received record, or " ". The text stays valid until the next call. */
TRANSPORT_API const char* TRGetMessage(void);

/* 0 when a transport answers on host:port within `timeout` ms, else 1. */
TRANSPORT_API int TRCheckPortQuery(const char* port, const char* host, int timeout);

/* Received files go to this existing directory from now on. */
TRANSPORT_API void TRSetTempPath(const char* directory);

/* Delete each "|"-separated path. */
TRANSPORT_API void TRDeleteFiles(const char* list);

/* Open, switch or (with " ") stop the log. 0, or 1 when its folder fails. */
TRANSPORT_API int TRSetLogPath(const char* path);

/* 0 to 3; 1 (and no change) above 3. */
TRANSPORT_API int TRSetLogLevel(unsigned int level);

/* Does nothing. */
TRANSPORT_API void TRFreeID(int ignored);

#ifdef __cplusplus
}
#endif

#endif /* TRANSPORT_H */
