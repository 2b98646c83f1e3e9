/* FNKTOOLS: directory and network tools. Link with -lFNKTOOLS (pkg-config
 * fnktools).
 *
 * Every text argument and result is 8-bit text in the configured code page
 * (FNK_CODEPAGE, UTF-8 by default). No export returns NULL.
 *
 * Families: the exports that return text share a few result buffers, one
 * per family; a returned pointer stays valid until the next call of an
 * export of the same family, in any thread, which overwrites it. Copy the
 * text at once. The families (each buffer 2600 bytes unless said; a longer
 * result is cut):
 *   legacy     GetADUsersListForNode, GetADComputersListForNode,
 *              GetADStructure, GetADUserList, GetADComputersList,
 *              GetADUsersProperty, GetParametersForADUsersList (URBAND,
 *              URBOR and URBXOR empty it)
 *   domain     GetADUsersListForNodeFromDomain,
 *              GetADComputersListForNodeFromDomain, GetADStructureFromDomain,
 *              GetADStructureFromDomain_Thread_Start and _Thread_Status,
 *              GetADDomainsList, GetParametersForADUsersListFromDomain and
 *              its _By_ObjectSID form
 *   field set  SetSourceDataFieldsListForUsers, ..ForComputers, ..ForObjects,
 *              Get_User_Computer_Attributes_List and the two _FSet exports
 *   network    GetIpAddrs, GetIP4FromIP6, GetNetNameByIP, UserInDomain,
 *              GetCurrentUserSID, InitDownload, GetDownloadResult
 *   address    get_binary_ip_as_text, get_subnet_from_ip_as_text
 *   node names Get_AD_Structure_Nodes_Names_By_ObjectGUIDs (260000 bytes)
 *
 * Threads: the directory exports take one library lock for the whole call,
 * so calls from several threads run one after the other; their result
 * buffers are still shared by family. Structure workers run on threads of
 * their own. Per process: the settings, the directory connection and its
 * caches, the worker list, the download.
 *
 * List results read "{{status}}{{result file}}{{line count}}"; the status is
 * "0" (success), "11" (the default domain's root object cannot be opened),
 * "12" (the domain's search object cannot be opened, or its search ended on
 * an error; the lines written so far stay), "13-<errno>" (the result file
 * cannot be created, or a line of it cannot be written: the file keeps the
 * whole lines before it) or "15" (no domain name). The result file lies in the
 * temporary folder (TMPDIR, else /tmp/fnk-<uid>/). It is made before any
 * directory work, so every answer that names a file leaves that file, also
 * after a failure (empty, or with the whole lines written before it), and so
 * does a "13-<errno>" of a line that could not be written: the host deletes
 * it whatever the status. Its columns are listed in docs/result-files.md
 * (installed under share/doc/fnk/).
 *
 * Settings (environment, read once when the library is loaded, so a host
 * sets them before it loads the library): FNKTOOLS_LDAP_URI,
 * FNKTOOLS_DOMAIN, FNKTOOLS_LDAP_AUTH, FNKTOOLS_LDAP_BIND_DN,
 * FNKTOOLS_LDAP_PASSWORD_FILE, FNKTOOLS_LDAP_STARTTLS, FNKTOOLS_TIMEOUT_MS,
 * FNKTOOLS_DEADLINE_MS, FNKTOOLS_DNS_SERVER, FNKTOOLS_MAX_MESSAGE_BYTES,
 * FNKTOOLS_NETBIOS_DOMAIN, FNKTOOLS_SCAN_MAX_BYTES,
 * FNKTOOLS_DOWNLOAD_STALL_SECONDS, FNK_CODEPAGE, TMPDIR, and the usual
 * OpenLDAP and Kerberos settings; see FNKTOOLS/README.md (its Domains
 * section: how a domain other than the default one is found in DNS and
 * bound). A file "fnktoolsTrace.flg" beside the host program switches on
 * trace files.
 */
#ifndef FNKTOOLS_H
#define FNKTOOLS_H

#ifdef __cplusplus
extern "C" {
#endif

#define FNKTOOLS_API __attribute__((visibility("default")))

/* Users and computers below a node (a distinguished name written without
 * escape backslashes) of the computer's default domain; disabled accounts
 * are left out. Family legacy; the list result above. */
FNKTOOLS_API const char* GetADUsersListForNode(const char* node);
FNKTOOLS_API const char* GetADComputersListForNode(const char* node);

/* The same for a domain given as a DNS name, a NetBIOS name, "DC=a,DC=b" or
 * "" (the default domain); disabled accounts are listed when the flag is
 * nonzero. Family domain. */
FNKTOOLS_API const char* GetADUsersListForNodeFromDomain(const char* domain, const char* node, int disabled);
FNKTOOLS_API const char* GetADComputersListForNodeFromDomain(const char* domain, const char* node, int disabled);

/* The container tree of a domain ("" for the default domain): one line per
 * node, depth-first, "{{object GUID}}{{parent GUID}}{{name}}{{distinguished
 * name}}{{when changed}}". GetADStructure scans the default domain (family
 * legacy), GetADStructureFromDomain the given one (family domain). */
FNKTOOLS_API const char* GetADStructure(void);
FNKTOOLS_API const char* GetADStructureFromDomain(const char* domain);

/* The same scan on a worker thread: "0;<id>", or "1" when no thread could
 * be started or 64 workers are alive. The status is "{{27}}" (created),
 * "{{28}}" (running), the result text once done, "{{" result "}}" when the
 * scan failed, or "{{30}}" for an unknown id (family domain). The kill ends
 * the worker's directory call, asks it to stop at its next row, pass or line
 * and forgets it at once (its files stay); it does not wait. */
FNKTOOLS_API const char* GetADStructureFromDomain_Thread_Start(const char* domain);
FNKTOOLS_API const char* GetADStructureFromDomain_Thread_Status(const char* id);
FNKTOOLS_API void GetADStructureFromDomain_Thread_Kill(const char* id);

/* Readable paths ("Moscow / Sales") of the nodes named by a list of object
 * GUIDs "{...}{...}": one "{{path}}" per GUID in request order ("{{}}" for
 * one not found); empty when none is found. Family node names. */
FNKTOOLS_API const char* Get_AD_Structure_Nodes_Names_By_ObjectGUIDs(const char* domain, const char* guids);

/* Network, current user, download and bit masks. These write no file and
 * no trace. Texts in the network buffer (GetIpAddrs to GetCurrentUserSID,
 * InitDownload, GetDownloadResult) and in the address-text buffer
 * (get_binary_ip_as_text, get_subnet_from_ip_as_text) last until the next
 * call that uses the same buffer. */

/* "{{IPADDR=a.b.c.d}}{{IPMASK=m.m.m.m}}" per IPv4 address of the local
 * interfaces other than loopback; at most 1039 characters, cut after a
 * whole field. */
FNKTOOLS_API const char* GetIpAddrs(void);
/* Lookups that wait at most 200 ms; "" when they fail or take longer.
 * GetIP4FromIP6: "{a.b.c.d}" per IPv4 address of the host that owns the
 * IPv6 address; GetNetNameByIP: the host name of an IPv4 or IPv6 address. */
FNKTOOLS_API const char* GetIP4FromIP6(const char* ipv6);
FNKTOOLS_API const char* GetNetNameByIP(const char* address);
/* 0 when \\server\share\path is a DFS path that answers, else 1. */
FNKTOOLS_API int TestDfsShare(const char* path);
/* IPv4 texts in the forms a.b.c.d, a.b.c, a.b, a (decimal, 0 octal, 0x hex).
 * The text ends at its first blank or other white space ("1.2.3.4 x" reads
 * as 1.2.3.4); a leading blank or any other trailing character makes it
 * invalid.
 * ip_valid: 1 for a usable address; 0 for an invalid text, 0.0.0.0 and
 * 255.255.255.255.
 * get_binary_ip_as_text: the address as one unsigned decimal number
 * ("3232235786" for 192.168.1.10); "4294967295" for an invalid text (as for
 * 255.255.255.255).
 * get_subnet_from_ip_as_text: address AND mask as dotted text ("192.168.1.0"
 * for 192.168.1.10 and 255.255.255.0); an invalid text counts as
 * 255.255.255.255, so an invalid mask gives the address itself. */
FNKTOOLS_API int ip_valid(const char* address);
FNKTOOLS_API const char* get_binary_ip_as_text(const char* address);
FNKTOOLS_API const char* get_subnet_from_ip_as_text(const char* address, const char* mask);
/* "1" when the computer belongs to a domain, else "0". Like GetCurrentUserSID
 * it answers in the network buffer, so copy one answer before the other call:
 *   const char* sid = GetCurrentUserSID(); UserInDomain();  -- sid now reads "1" or "0" */
FNKTOOLS_API const char* UserInDomain(void);
/* The current user's SID text, or "". */
FNKTOOLS_API const char* GetCurrentUserSID(void);
/* Fills the caller's buffers: computer name, user name and domain (260 bytes
 * each), in-domain flag "1" or "0" (2 bytes). Each must hold a terminated
 * text on entry. */
FNKTOOLS_API void GetCurrentUserParams(char* computer, char* user, char* domain, char* in_domain);

/* Background download into "fnk_nv.txt" in the temporary folder: "0"
 * started, "1" not (a URL or path over 519 characters, no thread). */
FNKTOOLS_API const char* InitDownload(const char* url);
/* "1;" running, "0;<path>" done (once), "2;" failed (once; also a transfer
 * that moved no byte for FNKTOOLS_DOWNLOAD_STALL_SECONDS), "3;" collected
 * or stopped, "" not yet running. */
FNKTOOLS_API const char* GetDownloadResult(void);
/* Stops the running transfer; fnk_nv.txt is left as it was. */
FNKTOOLS_API void KillDownloadProcess(void);

/* 100-byte masks of bits 1 to 800 (bit n: byte (n-1)/8, value 1<<((n-1)%8));
 * other numbers change nothing and test 0. URBAND, URBOR and URBXOR store
 * a op b in a and empty the result text of the directory exports without a
 * domain argument. URBCOMPARE: 1 when a and b share a set bit. */
FNKTOOLS_API void URBBITSET(unsigned char* mask, int bit);
FNKTOOLS_API void URBBITRESET(unsigned char* mask, int bit);
FNKTOOLS_API int URBBITTEST(unsigned char* mask, int bit);
FNKTOOLS_API void URBAND(unsigned char* a, unsigned char* b);
FNKTOOLS_API void URBOR(unsigned char* a, unsigned char* b);
FNKTOOLS_API void URBXOR(unsigned char* a, unsigned char* b);
FNKTOOLS_API int URBCOMPARE(unsigned char* a, unsigned char* b);

/* The domains of the computer's forest, then its external and forest
 * trusts: one line per domain, "{{index}}{{parent index}}{{DNS name}}{{naming
 * context}}{{NetBIOS name}}{{dotted name}}"; status "16" when no domain is
 * found. The NetBIOS name is empty when no domain controller of it answers. */
FNKTOOLS_API const char* GetADDomainsList(void);

/* The enabled users ("{{displayName}}{{cn}}{{description}}") or computers
 * (ten fields) of a domain named by its DNS or NetBIOS name. Status "11"
 * (no root object), "12" (the domain does not open, or its search failed),
 * "13-<errno>" (no result file), "14" (no controller of it is found). */
FNKTOOLS_API const char* GetADUserList(const char* domain);
FNKTOOLS_API const char* GetADComputersList(const char* domain);

/* One line of 14 TAB-separated columns per user of the list "{{a}}{{b}}"
 * (a header line first when header is 1); the count is the number of names
 * handled. Status "20" when the domain list does not know the domain. */
FNKTOOLS_API const char* GetADUsersProperty(const char* names, const char* domain, int header);
/* User parameter lines: one TAB-separated line of 21 columns per user named
 * by common name or by string SID ("S-1-..."), each list entry written as
 * "{{entry}}"; a header line first when the flag is 1. Status "17": no
 * user line was written. */
FNKTOOLS_API const char* GetParametersForADUsersList(const char* names, int header);
FNKTOOLS_API const char* GetParametersForADUsersListFromDomain(const char* domain, const char* names, int header);
FNKTOOLS_API const char* GetParametersForADUsersListFromDomain_By_ObjectSID(const char* domain, const char* sids,
                                                                           int header);

/* Field sets: load the users (22 fields) or computers (13 fields) set from a
 * field-list file ("{{0}}", "{{21}}" wrong field count, "{{22}}" unreadable
 * or no field), or reset both to the built-in tables and apply an override
 * text ("{{0}}", "{{24}}" malformed, "{{25}}" not in a domain, "{{26}}" and
 * the refused attribute names). The clear functions release the sets; the
 * outputs then answer "{{23}}". */
FNKTOOLS_API const char* SetSourceDataFieldsListForUsers(const char* path);
FNKTOOLS_API const char* SetSourceDataFieldsListForComputers(const char* path);
FNKTOOLS_API const char* SetSourceDataFieldsListForObjects(const char* text);
FNKTOOLS_API void ClearSourceDataFieldsListForUsers(void);
FNKTOOLS_API void ClearSourceDataFieldsListForComputers(void);
FNKTOOLS_API void ClearSourceDataFieldsListForObjects(void);

/* The schema attributes of user and computer, one "{{name}}{{USER}}" or
 * "{{name}}{{COMPUTER}}" line each; status "25": not in a domain. */
FNKTOOLS_API const char* Get_User_Computer_Attributes_List(void);

/* Lines made of the field sets: users by SID (TAB-separated), computers
 * below a node ("{{field}}" each). */
FNKTOOLS_API const char* GetParametersForADUsersListFromDomain_By_ObjectSID_FSet(const char* domain,
                                                                                const char* sids, int header);
FNKTOOLS_API const char* GetADComputersListForNodeFromDomain_FSet(const char* domain, const char* node,
                                                                 int disabled);

#ifdef __cplusplus
}
#endif

#endif
