#pragma once
// A set of output fields (users or computers): the fields in output order,
// the columns (one per macro of a field: one attribute asked of the
// directory), the users header line and the attribute array handed to the
// search. Position i of the array is the attribute of column i.
#include <cstdint>
#include <string>
#include <vector>

namespace fnk::tools {

struct FieldDef {
  std::int32_t id = -1;
  std::string column_name;  // header name
  std::string attribute;    // table attribute; "Domain" marks the Domain field
  std::string format;       // "${NAME}$" macros
  bool domain = false;
};

struct FieldColumn {
  std::int32_t id = 0;
  std::int32_t field_id = 0;
  std::string attribute;  // upper case (the Domain field of a loaded file: "cn")
  std::string value;      // of the object being written
};

struct FieldTableRow {
  const char* column_name;
  const char* attribute;
  const char* macro_text;
};

enum class FieldKind { Users = 1, Computers = 2 };

class FieldSet {
 public:
  explicit FieldSet(FieldKind kind) : kind_(kind) {}

  FieldKind Kind() const { return kind_; }
  // 22 users, 13 computers: the rows of the built-in table.
  int ExpectedCount() const;
  // Row k (1-based) of the table; null outside it.
  const FieldTableRow* TableRow(int k) const;

  void ClearFields();
  // Appends a field and one column per name; the id is the field count + 1.
  FieldDef& AddField(const std::string& column_name, const std::string& attribute, const std::string& format,
                     const std::vector<std::string>& names);
  // Rebuilds the fields and columns from the table (not the array).
  void BuildDefault();
  // Rebuilds the header line and the attribute array from the columns.
  void BuildArray();
  // Releases the attribute array; the count, fields and columns stay.
  void ClearArray();

  // Position of the field that name matches, or -1.
  int FindFieldDef(const std::string& name) const;
  std::int32_t NextColumnId() const;
  void RemoveColumnsOfField(std::int32_t field_id);
  void ClearColumnValues();
  // Fields, columns and the array are there.
  bool IsUsable() const;

  std::vector<FieldDef> defs;
  std::vector<FieldColumn> columns;
  std::string header;               // users: column names joined by TAB, "\n"
  std::vector<std::string> array;   // upper-case attribute names (UTF-8)
  bool has_array = false;
  std::size_t count = 0;            // entries of the array when it was built

 private:
  FieldKind kind_;
};

}  // namespace fnk::tools
