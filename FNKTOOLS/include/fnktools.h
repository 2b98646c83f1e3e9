/* FNKTOOLS: directory and network tools.
 *
 * Every text argument and result is 8-bit text in the configured code page
 * (FNK_CODEPAGE, UTF-8 by default). A result points into a buffer of the
 * library that the next call of the same family overwrites: copy it at once.
 * The host calls the exports one at a time.
 *
 * List results read "{{status}}{{result file}}{{line count}}"; the status is
 * "0" (success), "11" (the default domain's root object cannot be opened),
 * "12" (the domain's search object cannot be opened, or its search ended on
 * an error), "13-<errno>" (the result file cannot be created) or "15" (no
 * domain name). The result file lies in the temporary folder; the host
 * deletes it.
 */
#ifndef FNKTOOLS_H
#define FNKTOOLS_H

#ifdef __cplusplus
extern "C" {
#endif

#define FNKTOOLS_API __attribute__((visibility("default")))

/* Users and computers below a node (a distinguished name written without
 * escape backslashes) of the computer's default domain; disabled accounts
 * are left out. */
FNKTOOLS_API const char* GetADUsersListForNode(const char* node);
FNKTOOLS_API const char* GetADComputersListForNode(const char* node);

/* The same for a domain given as a DNS name, a NetBIOS name, "DC=a,DC=b" or
 * "" (the default domain); disabled accounts are listed when the flag is
 * nonzero. */
FNKTOOLS_API const char* GetADUsersListForNodeFromDomain(const char* domain, const char* node, int disabled);
FNKTOOLS_API const char* GetADComputersListForNodeFromDomain(const char* domain, const char* node, int disabled);

#ifdef __cplusplus
}
#endif

#endif
