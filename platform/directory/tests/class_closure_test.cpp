// The class closure over a small schema held in memory.
#include <gtest/gtest.h>

#include <thread>

#include "fnk/directory/class_closure.hpp"
#include "fnk/directory/memory_directory.hpp"

namespace fnk::directory {
namespace {

// Builds a classSchema entry under the schema container, with every column typed as a case-ignore
// string.
Entry Class(const std::string& name, std::vector<std::pair<std::string, std::vector<std::string>>> columns) {
  Entry e;
  e.dn = "CN=" + name + ",CN=Schema,CN=Configuration,DC=corp,DC=test";
  e.columns.push_back({"objectClass", AdsType::CaseIgnoreString, {"top", "classSchema"}});
  e.columns.push_back({"lDAPDisplayName", AdsType::CaseIgnoreString, {name}});
  for (auto& [attribute, values] : columns) e.columns.push_back({attribute, AdsType::CaseIgnoreString, values});
  return e;
}

// One domain whose schema has a subclass chain (computer, user, person, top), auxiliary classes
// (user adds securityPrincipal, which adds mailRecipient) and a cycle between loop and loop2.
std::unique_ptr<MemoryDirectory> SmallSchema() {
  auto d = std::make_unique<MemoryDirectory>();
  d->default_naming_context = "DC=corp,DC=test";
  MemoryDirectory::Domain& domain = d->domains["corp.test"];
  domain.naming_context = "DC=corp,DC=test";
  domain.entries = {
      Class("top", {{"subClassOf", {"top"}}, {"systemMustContain", {"objectClass", "instanceType"}},
                    {"systemMayContain", {"description", "cn"}}}),
      Class("person", {{"subClassOf", {"top"}}, {"mustContain", {"cn"}}, {"mayContain", {"sn", "telephoneNumber"}}}),
      Class("mailRecipient", {{"subClassOf", {"top"}}, {"mayContain", {"mail", "Description"}}}),
      Class("securityPrincipal",
            {{"subClassOf", {"top"}}, {"systemMustContain", {"objectSid", "sAMAccountName"}},
             {"systemAuxiliaryClass", {"mailRecipient"}}}),
      Class("user", {{"subClassOf", {"person"}}, {"systemAuxiliaryClass", {"securityPrincipal"}},
                     {"mayContain", {"zeta", "Alpha"}}}),
      Class("computer", {{"subClassOf", {"user"}}, {"mayContain", {"dNSHostName"}}}),
      Class("loop", {{"subClassOf", {"loop2"}}, {"auxiliaryClass", {"loop"}}}),
      Class("loop2", {{"subClassOf", {"loop"}}, {"mustContain", {"x"}}}),
  };
  // an object outside the schema that looks like a class is not read
  domain.entries.push_back(Class("person", {{"mustContain", {"bogus"}}}));
  // Moving the DN out of the schema container keeps this second person entry, and its "bogus"
  // attribute, out of every expected closure.
  domain.entries.back().dn = "CN=person,DC=corp,DC=test";
  return d;
}

TEST(ClassClosure, ChainsAndAuxiliaryClasses) {
  auto directory = SmallSchema();
  auto session = directory->Open("corp.test");
  ASSERT_TRUE(session);
  struct Case {
    std::string name;
    bool found;
    std::vector<std::string> mandatory, optional;
  } cases[] = {
      {"user", true, {"cn", "instanceType", "objectClass", "objectSid", "sAMAccountName"},
       {"Alpha", "description", "mail", "sn", "telephoneNumber", "zeta"}},
      {"USER", true, {"cn", "instanceType", "objectClass", "objectSid", "sAMAccountName"},
       {"Alpha", "description", "mail", "sn", "telephoneNumber", "zeta"}},
      {"computer", true, {"cn", "instanceType", "objectClass", "objectSid", "sAMAccountName"},
       {"Alpha", "description", "dNSHostName", "mail", "sn", "telephoneNumber", "zeta"}},
      {"loop", true, {"x"}, {}},
      {"missing", false, {}, {}},
  };
  // User gathers top and person through subClassOf, and securityPrincipal and mailRecipient as
  // auxiliaries: 5 mandatory and 6 optional attributes. cn counts only as mandatory although top
  // may contain it. description appears once although mailRecipient spells it Description. Both
  // lists sort without regard to case. Computer adds dNSHostName, the loop cycle ends with just x,
  // and an unknown class reads false with empty lists.
  for (const Case& c : cases) {
    ClassAttributes attributes;
    EXPECT_EQ(directory->ReadClassAttributes(*session, c.name, attributes), c.found) << c.name;
    EXPECT_EQ(attributes.mandatory, c.mandatory) << c.name;
    EXPECT_EQ(attributes.optional, c.optional) << c.name;
  }
  // read once, then kept
  const std::size_t searches = directory->filters.size();
  ClassAttributes again;
  EXPECT_TRUE(directory->ReadClassAttributes(*session, "person", again));
  // Reading person again adds no filter, so its attributes were kept from the searches already
  // made.
  EXPECT_EQ(directory->filters.size(), searches);
}

TEST(ClassClosure, AFailedReadIsAskedAgain) {
  auto directory = SmallSchema();
  // The search stops after two rows and its cursor fails, so the read fails and is not kept.
  // Clearing the limit lets the same session succeed, because the session refers to the live
  // domain.
  directory->domains["corp.test"].fail_after_rows = 2;
  auto session = directory->Open("corp.test");
  ClassAttributes attributes;
  EXPECT_FALSE(directory->ReadClassAttributes(*session, "user", attributes));
  directory->domains["corp.test"].fail_after_rows = -1;
  EXPECT_TRUE(directory->ReadClassAttributes(*session, "user", attributes));
}

TEST(ClassClosure, ThreadsShareOneCache) {
  auto directory = SmallSchema();
  std::vector<std::thread> threads;
  std::vector<std::size_t> sizes(4);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    threads.emplace_back([&, i] {
      auto session = directory->Open("corp.test");
      ClassAttributes attributes;
      if (session && directory->ReadClassAttributes(*session, "computer", attributes)) {
        sizes[i] = attributes.mandatory.size() + attributes.optional.size();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Computer has 5 mandatory and 7 optional attributes, 12 in all, in every thread, and only one
  // search was made.
  for (std::size_t size : sizes) EXPECT_EQ(size, 12u);
  EXPECT_EQ(directory->filters.size(), 1u);
}

}  // namespace
}  // namespace fnk::directory
