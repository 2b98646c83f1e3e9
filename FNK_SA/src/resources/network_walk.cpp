/*
 * Walks the network depth-first, appending to the node table each domain, server, group or network
 * not yet recorded under the same parent. Each container is opened, read in batches of
 * kEnumerationBudget bytes, descended into unless it is a server, and closed. The walk stops when
 * the shared count of new records passes the limit or the table fills.
 */
#include "resources/network_walk.hpp"

#include <cstdint>

#include "fnk/platform/case_fold.hpp"

namespace fnk::sa {
namespace {

constexpr int kMaxDepth = 32;

// The Terminal Services provider, in English and in Windows-1251 Russian.
constexpr char kTerminalServicesEnglish[] = "MICROSOFT TERMINAL SERVICES";
constexpr char kTerminalServicesRussian[] =
    "\xD1\xCB\xD3\xC6\xC1\xDB \xD2\xC5\xD0\xCC\xC8\xCD\xC0\xCB\xCE\xC2 MICROSOFT";

// Maps a display type to the character stored as NODETYPE; 0 for types that are not recorded, such
// as shares and files.
char DisplayCode(int display_type) {
  switch (display_type) {
    case kDisplayDomain: return '1';
    case kDisplayServer: return '2';
    case kDisplayGroup: return '5';
    case kDisplayNetwork: return '6';
    default: return 0;
  }
}

// The first `count` characters of both texts are equal, case ignored; a
// shorter name never matches.
bool PrefixMatches(std::string_view name, std::string_view text, std::size_t count, platform::CodePage page) {
  const std::string_view head = platform::CutCharacters(name, count, page);
  const std::string_view want = platform::CutCharacters(text, count, page);
  // If cutting one more character leaves the head unchanged, the name has fewer than `count`
  // characters: with count 26, a nine-character name gives the same nine characters both times.
  if (platform::CutCharacters(head, count - 1, page).size() == head.size()) return false;
  return platform::EqualIgnoringCase(head, want, page);
}

}  // namespace

NetworkWalk::NetworkWalk(NetworkEnumerator& enumerator, NetworkNodeTable& table, int max_new)
    : enumerator_(enumerator), table_(table), max_new_(static_cast<std::int16_t>(max_new & 0xFFFF)) {
  const platform::CodePage page = table.Page();
  std::string russian;
  // When the conversion to the table's code page fails, the Russian form stays empty and only the
  // English prefix is tested.
  if (!platform::Utf8ToBoundary(platform::Cp1251ToUtf8(kTerminalServicesRussian), page, russian)) russian.clear();
  terminal_services_ru_ = russian;
  terminal_services_en_ = kTerminalServicesEnglish;
}

bool NetworkWalk::IsTerminalServices(const std::string& name) const {
  const platform::CodePage page = table_.Page();
  return (!terminal_services_ru_.empty() && PrefixMatches(name, terminal_services_ru_, 27, page)) ||
         PrefixMatches(name, terminal_services_en_, 26, page);
}

bool NetworkWalk::Run() {
  unsigned count = 0;
  new_count_ = 0;
  stopped_ = false;
  return Enumerate(nullptr, "Root", count, 0);
}

bool NetworkWalk::Enumerate(const NetworkResource* container, const std::string& parent, unsigned& pass_count,
                            int depth) {
  // Counted locally and written back on return, so a nested call's new records add to its caller's
  // count.
  unsigned local = pass_count;
  std::unique_ptr<ResourceEnumeration> enumeration = enumerator_.Open(container);
  if (!enumeration) return false;
  const platform::CodePage page = table_.Page();
  std::vector<NetworkResource> batch;
  bool stop = false;
  while (!stop) {
    const ResourceEnumeration::Result result = enumeration->Next(kEnumerationBudget, batch);
    // An entry larger than the whole budget is left out; the rest of the container follows.
    if (result == ResourceEnumeration::Result::kMoreData && enumeration->Skip()) continue;
    if (result != ResourceEnumeration::Result::kOk) break;
    for (const NetworkResource& entry : batch) {
      const char code = DisplayCode(entry.display_type);
      NetworkNodeRecord candidate;
      candidate.name.Set(entry.remote_name, kNameCharacters, page);
      const bool record =
          code != 0 && !(entry.display_type == kDisplayNetwork && IsTerminalServices(std::string(candidate.name.View())));
      if (record) {
        candidate.type[0] = code;
        candidate.parent.Set(parent, kFieldCharacters, page);
        if (entry.display_type == kDisplayServer) candidate.comment.Set(entry.comment, kFieldCharacters, page);
        // A duplicate (same name, type and parent, case ignored) is neither stored nor counted, so
        // a continuation pass counts only resources not in the file it read.
        if (!table_.IsKnown(candidate)) {
          if (!table_.Append(candidate)) {
            stopped_ = true;
            break;
          }
          ++local;
          ++new_count_;
        }
      }
      // With a limit of 5, the sixth new record makes local 6 and ends this container.
      if (local > static_cast<unsigned>(max_new_)) {
        stop = true;
        break;
      }
      // A server holds shares only, which are not recorded: the walk ends there.
      if (entry.container && entry.display_type != kDisplayServer && depth < kMaxDepth) {
        // A child that cannot be opened or closed is passed over; only the top's result reaches
        // Run.
        Enumerate(&entry, entry.remote_name, local, depth + 1);
      }
      if (stopped_ || new_count_ >= max_new_ + 1) {
        stop = true;
        break;
      }
    }
    if (stopped_) stop = true;
  }
  const bool closed = enumeration->Close();
  pass_count = local;
  return closed;
}

}  // namespace fnk::sa
