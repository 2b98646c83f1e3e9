/*
 * Holds the built-in users and computers field tables and the operations on a FieldSet. These
 * operations build fields and columns from a table or from parsed macros, turn the columns into
 * the header line and the upper-case attribute array, and look fields up. AddField numbers fields
 * and columns in the order they are appended. Column i therefore lines up with array position i
 * only after BuildArray has run over the current columns. IsUsable checks that this alignment
 * holds before a list call uses the set.
 */
#include "fieldsets/field_set.hpp"

#include "fieldsets/macro_form.hpp"
#include "fnk/platform/ascii.hpp"

namespace fnk::tools {
namespace {

using platform::AsciiUpper;

// Row k gives the column name and attribute of the k-th field, both for the default set and for a
// loaded list, since the list parser asks TableRow for each field in turn. The Domain row asks
// only for cn, and its output text comes from the domain of the call.
const FieldTableRow kUserFieldTable[] = {
    {"cn", "cn", "$cn$"},
    {"FullName", "displayname", "$displayname$"},
    {"Description", "Description", "$description$"},
    {"EmailAddress", "mail", "$mail$"},
    {"TelephoneNumber", "TelephoneNumber", "$telephonenumber$"},
    {"TelephonePager", "pager", "$pager$"},
    {"TelephoneMobile", "mobile", "$mobile$"},
    {"UserPrincipalName", "UserPrincipalName", "$userPrincipalName$"},
    {"sAMAccountName", "sAMAccountName", "$sAMAccountName$"},
    {"Company", "Company", "$Company$"},
    {"Department", "Department", "$Department$"},
    {"Title", "Title", "$Title$"},
    {"Domain", "Domain", "$cn$"},
    {"ObjectSID", "ObjectSID", "$ObjectSID$"},
    {"FirstName", "GivenName", "$GivenName$"},
    {"LastName", "sn", "$sn$"},
    {"Initials", "Initials", "$Initials$"},
    {"IPPhone", "IPPhone", "$ipPhone$"},
    {"OtherIPPhone", "OtherIPPhone", "$otherIpPhone$"},
    {"OtherTelephone", "OtherTelephone", "$otherTelephone$"},
    {"EmployeeID", "EmployeeID", "$employeeID$"},
    {"AccountExpires", "AccountExpires", "$AccountExpires$"},
};

// Attribute cn is on two rows here, CnName and cn, which is why FindFieldDef also compares column
// names for computers.
const FieldTableRow kComputerFieldTable[] = {
    {"DisplayName", "DisplayName", "$displayName$"},
    {"CnName", "cn", "$cn$"},
    {"Description", "Description", "$description$"},
    {"DistinguishedName", "DistinguishedName", "$distinguishedName$"},
    {"DNSHostName", "DNSHostName", "$dNSHostName$"},
    {"Name", "Name", "$name$"},
    {"ManagedBy", "ManagedBy", "$managedBy$"},
    {"AccountDisable", "AccountDisable", "$userAccountControl$"},
    {"ObjectSID", "ObjectSID", "$ObjectSID$"},
    {"Domain", "Domain", "$cn$"},
    {"WhenChanged", "WhenChanged", "$whenchanged$"},
    {"ParentGuid", "ParentGuid", "$ParentGuid$"},
    {"cn", "cn", "$cn$"},
};

}  // namespace

// The count is the size of the table, so adding a row changes how many fields a loaded list must
// have to be accepted.
int FieldSet::ExpectedCount() const {
  return kind_ == FieldKind::Users ? static_cast<int>(std::size(kUserFieldTable))
                                   : static_cast<int>(std::size(kComputerFieldTable));
}

const FieldTableRow* FieldSet::TableRow(int k) const {
  if (k < 1 || k > ExpectedCount()) return nullptr;
  return kind_ == FieldKind::Users ? &kUserFieldTable[k - 1] : &kComputerFieldTable[k - 1];
}

void FieldSet::ClearFields() {
  defs.clear();
  columns.clear();
}

FieldDef& FieldSet::AddField(const std::string& column_name, const std::string& attribute, const std::string& format,
                             const std::vector<std::string>& names) {
  FieldDef def;
  // Field ids are 1-based positions in defs, and column ids are 1-based positions in columns. For
  // example, a third field with two names, added after five columns, gets id 3 and columns 6 and
  // 7.
  def.id = static_cast<std::int32_t>(defs.size()) + 1;
  def.column_name = column_name;
  def.attribute = attribute;
  def.format = format;
  // The flag follows the attribute text exactly, so only the Domain rows of the tables set it.
  def.domain = attribute == "Domain";
  defs.push_back(def);
  for (const std::string& name : names) {
    columns.push_back({static_cast<std::int32_t>(columns.size()) + 1, def.id, name, {}});
  }
  return defs.back();
}

void FieldSet::BuildDefault() {
  ClearFields();
  for (int k = 1; k <= ExpectedCount(); ++k) {
    const FieldTableRow* row = TableRow(k);
    MacroForm form;
    // A row whose macro text does not parse is skipped, so the later fields move up a place and
    // take lower ids.
    if (!ParseFormatMacros(row->macro_text, form) || form.names.empty()) continue;
    AddField(row->column_name, row->attribute, form.format, form.names);
  }
}

void FieldSet::BuildArray() {
  if (kind_ == FieldKind::Users) {
    header.clear();
    // For example, fields cn and FullName give "cn\tFullName\n". Computers sets keep whatever
    // header they had.
    for (std::size_t i = 0; i < defs.size(); ++i) header += (i ? "\t" : "") + defs[i].column_name;
    header += "\n";
  }
  array.clear();
  // Position i of the array is built from column i, which is the order FieldText and the list
  // walks rely on.
  for (const FieldColumn& column : columns) array.push_back(AsciiUpper(column.attribute));
  has_array = true;
  count = array.size();
}

void FieldSet::ClearArray() {
  // The call does nothing when no array was ever built or it is already released. Count and header
  // are left as they are, and IsUsable stays false until BuildArray runs again.
  if (count == 0 || !has_array) return;
  array.clear();
  has_array = false;
}

int FieldSet::FindFieldDef(const std::string& name) const {
  const std::string wanted = AsciiUpper(name);
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const std::string attribute = AsciiUpper(defs[i].attribute);
    // For computers, a search for cn matches only the field whose column name is also cn. In the
    // default build that is position 12, not CnName at position 1.
    if (kind_ == FieldKind::Computers && wanted == "CN") {
      if (attribute == "CN" && AsciiUpper(defs[i].column_name) == "CN") return static_cast<int>(i);
    } else if (attribute == wanted) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::int32_t FieldSet::NextColumnId() const {
  // The result is 0 when there are no columns, not 1. Otherwise it is one past the largest id, so
  // ids 1, 4 and 2 give 5.
  if (columns.empty()) return 0;
  std::int32_t largest = columns[0].id;
  for (const FieldColumn& column : columns) largest = std::max(largest, column.id);
  return largest + 1;
}

void FieldSet::RemoveColumnsOfField(std::int32_t field_id) {
  std::vector<FieldColumn> kept;
  // The other columns keep their order and ids. The array is not rebuilt here, so IsUsable stays
  // false while the array and column counts differ.
  for (FieldColumn& column : columns) {
    if (column.field_id != field_id) kept.push_back(std::move(column));
  }
  columns = std::move(kept);
}

void FieldSet::ClearColumnValues() {
  for (FieldColumn& column : columns) column.value.clear();
}

bool FieldSet::IsUsable() const {
  // Count must be non-zero and the array must have exactly one entry per column, so a released or
  // stale array makes the set unusable.
  return !defs.empty() && !columns.empty() && count != 0 && has_array && array.size() == columns.size();
}

}  // namespace fnk::tools
