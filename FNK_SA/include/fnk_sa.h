/* FNK_SA: network scan and mail. Link with -lFNK_SA (pkg-config fnk_sa).
 *
 * Every text argument and result is 8-bit text in the configured code page
 * (FNK_CODEPAGE, UTF-8 by default). A text result points into the library's
 * one result buffer, which any later call overwrites: copy it at once. The
 * host calls the exports from one thread at a time; calls from several threads
 * run one after another (all but SendEMail and DoSleep), but a text result may
 * be overwritten by another thread's call before it is copied.
 *
 * The output files lie in the folder FNK3.TMP of the temporary folder
 * ($TMPDIR, else /tmp/fnk-<uid>/), a folder of the caller's own that group
 * and others cannot write (made 0700): FN2.TMP (network resources, an INI file),
 * FN16.TMP (scan list) and RT2.TMP (route table); FN2.TMP is also the range
 * ping's answer file. Lines end with CR LF; their forms are listed in
 * docs/result-files.md (installed under share/doc/fnk/). The library never
 * deletes them.
 *
 * Settings (environment variables; README.md): FNK_CODEPAGE, TMPDIR,
 * FNK_SMBCLIENT_LIBRARY, FNK_SMB_TIMEOUT_MS, FNK_SMB_DOS_CHARSET and
 * FNK_SMB_CONF for the network resources, FNK_SA_SMTP_REPLY_TIMEOUT_MS for
 * the mail. FNK_SA_SMTP_REPLY_TIMEOUT_MS is read once when the library is
 * loaded (set it before that); the others by each call that uses them. Per process: the result buffer, the output folder and the
 * network-resource table of the passes; libsmbclient's configuration is
 * shared with anything else in the process that loads it.
 */
#ifndef FNK_SA_H
#define FNK_SA_H

#ifdef __cplusplus
extern "C" {
#endif

#define FNK_SA_API __attribute__((visibility("default")))

/* Network resources (section "NETWORK" of FN2.TMP). The first pass starts a
 * new file and returns its path, or ""; a continuation pass adds what the
 * file lacks and returns the number of new entries, or 0. Only the low 16
 * bits of maxNew count, read as signed; a pass counts at most maxNew + 1. */
FNK_SA_API const char* GetWindowsNetworkResToINI(int maxNew);
FNK_SA_API int GetNextWindowsNetworkResToINI(int maxNew);

/* The IPv4 route table into RT2.TMP; its path, or "". */
FNK_SA_API const char* GetIPRouteTable(void);

/* The blocks and addresses of a range into FN16.TMP; its path, or "". */
FNK_SA_API const char* GetDataForIPScan(const char* startAddress, const char* endAddress, unsigned blockSize);

/* One ICMP echo to a dotted-decimal IPv4 address (1000 ms): the host's name
 * (at most 29 characters) or its dotted address; " " when an error report or
 * a reply from another address came back; "" without a reply, for a bad
 * address, or when no ICMP socket can be opened. */
FNK_SA_API const char* GetHostByIPWithICMP(const char* address);

/* ICMP echoes to the first 255 addresses from start to end at once; one line
 * "<index>NODENAME=<address>[<name>]" per answering host (at most 64, in the
 * order of the answers) into FN2.TMP, which replaces the network-resource INI
 * file. Returns its path (an empty file when no host answered), or "". */
FNK_SA_API const char* GetRangeByICMPAsyncPing(const char* startAddress, const char* endAddress);

/* Sends a message to the first mail exchanger of the domain (MX records in
 * answer order, at most 5 exchangers and 10 addresses) that connects within
 * timeoutMs per address; the whole call ends within six reply time-outs.
 * recipients are split at blanks, "," and ";"; attachments are paths of
 * regular files separated by ";" (anything else is left out), read while the
 * message goes out. 0 delivered, 1 no exchanger connected, 2 the exchange
 * failed (also for a CR or LF in the sender, name, recipients or subject, or
 * "<" or ">" in an address). */
FNK_SA_API int SendEMail(const char* domain, const char* senderAddress, const char* senderName,
                         const char* recipients, const char* subject, const char* body, const char* attachments,
                         int timeoutMs);

/* Suspends the calling thread; a negative time returns at once. */
FNK_SA_API void DoSleep(int milliseconds);

/* Always "". */
FNK_SA_API const char* inet_addrStr(void);

#ifdef __cplusplus
}
#endif

#endif
