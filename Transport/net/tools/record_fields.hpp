#pragma once
// The fields of a record as TRGetMessage gives it.
#include <string>
#include <vector>

namespace tr_peer {

struct RecordFields {
  std::string peer;        // "SOCKET:55:55:" host ":" port, without the filling blanks
  std::string systemCode;  // without the filling blanks
  std::string time;        // YYYYMMDDhhmmss
  bool hasFiles = false;
  std::string body;
  std::vector<std::string> files;  // one path per attached file; empty when it was not written
};

// False when `record` lacks the four fixed fields. The files field follows
// the last ";" of a record with files.
bool ParseRecord(const std::string& record, RecordFields& out);

// "host:port" of a peer field.
std::string PeerAddressText(const std::string& peer);

// The attached files of a record (as RecordFields::files) and its peer,
// without copying the body; false for a record without files.
bool RecordFiles(const std::string& record, std::string& peer, std::vector<std::string>& files);

}  // namespace tr_peer
