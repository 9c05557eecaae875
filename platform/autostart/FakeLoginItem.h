#pragma once
// Test double of LoginItem: a status the test sets, a failure it can plant, and counts of calls.

#include "platform/autostart/LoginItem.h"

#include <optional>

namespace quillmere::platform {

class FakeLoginItem final : public LoginItem {
public:
    Status status() const override {
        ++reads;
        return current;
    }
    void registerItem() override {
        ++registers;
        if (failure) throw LoginItemError(*failure);
        current = afterRegister;
    }
    void unregisterItem() override {
        ++unregisters;
        if (failure) throw LoginItemError(*failure);
        current = Status::notRegistered;
    }

    Status current = Status::notRegistered;
    Status afterRegister = Status::enabled;  // requiresApproval models a desktop that asks first
    std::optional<std::string> failure;
    mutable int reads = 0;
    int registers = 0;
    int unregisters = 0;
};

}  // namespace quillmere::platform
