/*
 * Opens a krb5 context, then the default cache, then its principal, and unparses the principal to
 * text. Each object is freed in reverse order, and any failing step leaves the text empty.
 */
#include "network/kerberos_principal.hpp"

#include <krb5.h>

namespace fnk::tools {

std::string DefaultCachePrincipal() {
  krb5_context context = nullptr;
  if (krb5_init_context(&context) != 0) return "";
  std::string text;
  krb5_ccache cache = nullptr;
  if (krb5_cc_default(context, &cache) == 0) {
    krb5_principal principal = nullptr;
    if (krb5_cc_get_principal(context, cache, &principal) == 0) {
      char* name = nullptr;
      if (krb5_unparse_name(context, principal, &name) == 0) {
        text = name;
        krb5_free_unparsed_name(context, name);
      }
      krb5_free_principal(context, principal);
    }
    krb5_cc_close(context, cache);
  }
  krb5_free_context(context);
  return text;
}

}  // namespace fnk::tools
