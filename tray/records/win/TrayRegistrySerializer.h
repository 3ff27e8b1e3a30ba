// TrayRegistrySerializer: the tray's registry form of a record. Same layout as the
// service's (one key per record, lists as subkeys, secrets scrambled), with two
// differences: writes go straight into the target key (no staging), and a value the
// registry cannot read as its row's type is skipped on load (the field keeps its default).
#pragma once

#include <cstdint>

#include "core/registry/win/RegistrySerializerCrypto.h"

class TrayRegistrySerializer : public RegistrySerializerCrypto {
public:
    // `key` (not owned) must be open at the record's key before a save or a load.
    explicit TrayRegistrySerializer(RegistryKey* key) : RegistrySerializerCrypto(key) {
        setSkipUnreadableValues(true);
    }

    // Only noted; the tray always writes in place.
    void setMode() override { mode_ = 1; }
    void beginStaged() override {}
    bool endStaged(int) override { return true; }

    uint8_t mode() const { return mode_; }

private:
    uint8_t mode_ = 0;
};
