// The install record's registry operations over the per-user key store.
#pragma once

#include "common/installset.h"
#include "platform/platform.h"

namespace vell::platform {

// Forwards each install-record operation to the per-user key store one to one, returning the
// store's results unchanged.
class TKeyStoreInstallKeys : public IInstallKeyStore {
 public:
  explicit TKeyStoreInstallKeys(KeyStore& store) : store_(store) {}
  bool ReadString(const std::string& key, const std::string& value_name, std::string& out) override {
    return store_.ReadString(key, value_name, out);
  }
  void WriteString(const std::string& key, const std::string& value_name, const std::string& value) override {
    store_.WriteString(key, value_name, value);
  }
  bool DeleteKey(const std::string& key) override { return store_.DeleteKey(key); }
  bool KeyIsEmpty(const std::string& key) override { return store_.KeyIsEmpty(key); }

 private:
  // Held by reference: the key store must outlive this object.
  KeyStore& store_;
};

}  // namespace vell::platform
