#pragma once
// A directory whose domains may also be named by their NetBIOS names: a
// name without a dot is looked up among the forest's crossRef objects and
// the trusts (case-insensitive) and opened by its DNS name; a name that no
// domain has is opened as a DNS name. Threads may open search objects of one
// provider at once.
#include <memory>
#include <mutex>
#include <string>

#include "fnk/directory/directory_provider.hpp"

namespace fnk::directory {

class NetbiosDomainProvider : public DirectoryProvider {
 public:
  explicit NetbiosDomainProvider(std::unique_ptr<DirectoryProvider> inner) : inner_(std::move(inner)) {}

  bool ReadDefaultNamingContext(std::string& naming_context) override {
    return inner_->ReadDefaultNamingContext(naming_context);
  }
  std::unique_ptr<DirectorySession> Open(const std::string& domain) override;
  std::unique_ptr<DirectorySession> OpenDefaultDomain() override {
    SetLastError({});
    return inner_->OpenDefaultDomain();
  }
  int DeadlineMs() const override { return inner_->DeadlineMs(); }
  std::string LastError() const override;

 private:
  void SetLastError(std::string error);

  std::unique_ptr<DirectoryProvider> inner_;
  mutable std::mutex mutex_;  // guards last_error_
  std::string last_error_;
};

// The DNS name of the domain whose NetBIOS name is `netbios_name`, read
// through the domain tree browser; empty when no domain has it.
std::string DnsNameOfNetbiosName(DirectoryProvider& provider, const std::string& netbios_name);

}  // namespace fnk::directory
