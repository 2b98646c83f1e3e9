/* Transport: messages with attached files between hosts over TCP.
 *
 * Texts are NUL-terminated 8-bit texts in the boundary code page (FNK_CODEPAGE,
 * UTF-8 by default). No function throws; failures show in the result and in
 * the log that TRSetLogPath opens. Link with -lTransport (pkg-config
 * transport).
 *
 * Per process: one transport, one log, one log level, one compression level,
 * one folder for received files, one queue of received messages and one
 * message id counter. The log, the folder and the queue outlive
 * TRDestroyTransport.
 *
 * Threads: the send functions, TRCheckPortQuery, TRSetTempPath,
 * TRDeleteFiles, TRSetLogPath and TRSetLogLevel may run at once from several
 * threads (ids stay distinct). Call the create functions and
 * TRDestroyTransport while no other call of this library runs, and
 * TRGetMessage from one thread at a time. Concurrent TRCheckPortQuery calls
 * may take each other's answers.
 *
 * Settings, read when a transport is created (and by the first use of the
 * folder for received files):
 *   FNK_CODEPAGE              code page of all texts (UTF-8 or CP1251)
 *   TMPDIR                    the temporary folder (else /tmp/fnk-<uid>/)
 *   TRANSPORT_QUEUE_MAX_MIB   received messages held before the connections
 *                             stop reading message frames (256 MiB by default)
 *   TRANSPORT_PARTIAL_MAX_MIB memory that messages still arriving may hold in
 *                             all before their connections wait (256 MiB)
 *   TRANSPORT_STALL_SECONDS   a frame that gets no byte for this long is
 *                             dropped and its connection closed (120)
 *
 * Sending: the host text is "path|path|;body" (each attached path followed
 * by "|", then ";" and the body) or ";body". A send answers a message id as
 * soon as the message is built and handed on, before it is delivered: a
 * failed connection, an attachment that cannot be read and a failed write
 * show only in the log. Only a text that cannot be parsed (or no transport)
 * answers 2147483647.
 *
 * The received record (TRGetMessage), fields separated by one ";"; a field
 * with a width is filled with blanks to that width and never cut:
 *   1  "SOCKET:55:55:" host ":" port of the sending peer     width 64
 *      (the "55:55" is fixed)
 *   2  system code "FNKCS001"                                width 10
 *   3  the time the sender built the message, its local
 *      time, 14 digits YYYYMMDDhhmmss
 *   4  "1" when files are attached, else "0"                 width 10
 *   5  the body, unchanged (it may hold ";" and line ends)
 *   6  only with files: each received file's full path followed by "|";
 *      a file that could not be written leaves an empty path ("|" alone)
 * A record without files therefore ends with the body, one with files ends
 * with "|". To split a record: the first four ";" end fields 1 to 4; with
 * "1" in field 4 the file list follows the last ";" (received file names
 * never hold ";"), and the body is what lies between; else the body is all
 * the rest. The record carries no deleteFiles flag: a sender's deletion
 * (TRSendMessageDel*) applies to the sender's copies only.
 *
 * Received files: written into the folder for received files, by default
 * "TR3.TMP" in the temporary folder (made 0700), or the folder of the last
 * successful TRSetTempPath. Each file keeps its name (the part after the
 * last "/" or "\"; a ";" in it becomes "_"); a file of the same name is
 * replaced. ".DBF" and ".FPT"
 * files (any case) get a fresh UUID as their stem, one UUID shared by the
 * files of one message with the same stem ("TABLE.DBF" and "TABLE.FPT"
 * become "<uuid>.DBF" and "<uuid>.FPT"). A file appears only once its whole
 * message has arrived; until then its files are unnamed, or (past 64 in one
 * message, or a quarter of the process's open-file limit in all) hidden as
 * ".TRpart-<uuid>" in the folder. The transport never deletes received
 * files: the host does (TRDeleteFiles) once it has used them.
 */
#ifndef TRANSPORT_H
#define TRANSPORT_H

#ifdef __cplusplus
extern "C" {
#endif

#define TRANSPORT_API __attribute__((visibility("default")))

/* Create the process's transport: listen on `port` (every IPv4 address) and
 * compress payloads at gzip `level`: -1 (zlib's default), 0 (stored) to 9
 * (smallest). The first argument is ignored. The three names are one
 * function. A transport that already runs is stopped first. No result: a
 * failure (for example the port is in use) shows only in the log, and a
 * transport that cannot listen still sends and receives on the connections
 * it opens itself. Reads the settings above. */
TRANSPORT_API void TRCreateClientTransport(int ignored, int port, int level);
TRANSPORT_API void TRCreateServerTransport(int ignored, int port, int level);
TRANSPORT_API void TRCreateTransportCustom(int ignored, int port, int level);

/* Wait (at most 30 s) for pending sends, close all connections, stop the
 * threads and close the log. Always 0, also without a transport. Messages
 * already received stay queued for TRGetMessage. */
TRANSPORT_API int TRDestroyTransport(void);

/* Send "path|path|;body" or ";body" to host:port (port as decimal text).
 * Returns the message id (0, 1, 2, ... per process, shared with
 * TRCheckPortQuery), or 2147483647 when the text cannot be parsed or no
 * transport exists. An id does not mean delivered: later failures show only
 * in the log. Without NoWait the call connects (and usually compresses) on
 * the calling thread and blocks for it; NoWait connects on an I/O thread and
 * returns at once. Del: the sender's attached files are deleted once the
 * payload is built, or once the message is given up. Texts are copied; the
 * caller keeps its own. Once a call has returned (NoWait: once its
 * connection is made), the host may delete or replace an attached file: at
 * level 0 a payload of 4 MiB or more is read while it is sent, from the
 * files as they were opened; one written in place meanwhile is not sent
 * (logged, the receiver drops the payload). */
TRANSPORT_API int TRSendMessage(const char* port, const char* host, const char* text);
TRANSPORT_API int TRSendMessageNoWait(const char* port, const char* host, const char* text);
TRANSPORT_API int TRSendMessageDel(const char* port, const char* host, const char* text);
TRANSPORT_API int TRSendMessageDelNoWait(const char* port, const char* host, const char* text);

/* The oldest received record (see above) taken off the queue, or " " (one
 * blank) when none is waiting. Never NULL. The text lies in one buffer of the
 * library (4 MiB) that the next TRGetMessage overwrites, from any thread:
 * copy it before the next call. */
TRANSPORT_API const char* TRGetMessage(void);

/* 0 when a transport answers on host:port within `timeout` ms, else 1. Blocks
 * for up to `timeout` ms in steps of 50 ms: a timeout below 50 answers 1 at
 * once (the query is still sent). Takes a message id. */
TRANSPORT_API int TRCheckPortQuery(const char* port, const char* host, int timeout);

/* Received files go to this existing directory from now on. A path that is
 * not a directory is refused with a log line and changes nothing. */
TRANSPORT_API void TRSetTempPath(const char* directory);

/* Delete each "|"-separated path (a file or an empty directory), typically
 * the file list of a received record. Missing paths and empty pieces are
 * skipped; failures are logged. */
TRANSPORT_API void TRDeleteFiles(const char* list);

/* Open, switch or (with " ") stop the log: lines are appended, with CR LF
 * line ends. 0 when done, or 1 when the log's folder can be neither found
 * nor created (one missing level is created). 0 is also the result when the
 * folder exists but the file itself cannot be opened: then no line is
 * written, so check the file. Sets the log level to 2. */
TRANSPORT_API int TRSetLogPath(const char* path);

/* Log level 0 (fatal only) to 3 (every message text too): result 0; above 3:
 * result 1 and no change. The level is 1 when the library is loaded. */
TRANSPORT_API int TRSetLogLevel(unsigned int level);

/* Does nothing. */
TRANSPORT_API void TRFreeID(int ignored);

#ifdef __cplusplus
}
#endif

#endif /* TRANSPORT_H */
