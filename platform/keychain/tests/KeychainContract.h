/*
 * Walks one keychain through a fixed sequence of reads, writes, listings and removals, where each
 * step relies on the items left by those before it. The addresses differ from the first in one
 * part each, so a backend that ignores account, access group or service gives a wrong answer
 * somewhere. The service passed in must hold none of these items at the start, and a passing run
 * removes what it wrote.
 */
#pragma once
// Behaviour every keychain backend must show, run against the in-memory double and against a
// real Secret Service, so the double cannot drift from the real thing.
#include "platform/keychain/Keychain.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmere::platform::contract {

inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline void checkKeychainContract(Keychain& keychain, const std::string& service) {
    const KeychainItemRef a{service, "alpha", std::nullopt, false};
    const KeychainItemRef grouped{service, "alpha", std::string("group.test"), false};
    const KeychainItemRef b{service, "beta", std::nullopt, false};
    const KeychainItemRef other{service + ".other", "alpha", std::nullopt, false};

    EXPECT_EQ(keychain.read(a), std::nullopt) << "an absent item reads as nothing";
    EXPECT_FALSE(keychain.remove(a)) << "removing an absent item is quiet";

    keychain.write(a, bytesOf("first"), "Label one");
    // The length is given because a plain C string would end at the zero byte and leave only
    // "sec", 3 bytes of the 7.
    keychain.write(a, bytesOf(std::string("sec\0ond", 7)), "Label two");
    EXPECT_EQ(keychain.read(a), bytesOf(std::string("sec\0ond", 7))) << "binary values survive, last write wins";

    EXPECT_EQ(keychain.read(grouped), std::nullopt) << "an access group names other items";
    EXPECT_EQ(keychain.read(other), std::nullopt) << "another service names other items";
    keychain.write(grouped, bytesOf("g"), "Grouped");
    keychain.write(b, bytesOf(""), "Empty");
    EXPECT_EQ(keychain.read(b), bytesOf("")) << "an empty value is a value, not an absence";
    EXPECT_EQ(keychain.read(a), bytesOf(std::string("sec\0ond", 7)));

    auto accounts = keychain.accounts(service, std::nullopt, false);
    // Listing order is not part of the contract, so the names are sorted before comparing.
    std::sort(accounts.begin(), accounts.end());
    // "alpha" appears once: the grouped item of the same name must stay out of a listing without a
    // group.
    EXPECT_EQ(accounts, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(keychain.accounts(service, std::string("group.test"), false), std::vector<std::string>{"alpha"});

    EXPECT_TRUE(keychain.remove(a));
    EXPECT_EQ(keychain.read(a), std::nullopt);
    EXPECT_EQ(keychain.read(grouped), bytesOf("g")) << "removing one address leaves the others";
    EXPECT_TRUE(keychain.remove(grouped));
    EXPECT_TRUE(keychain.remove(b));
    EXPECT_TRUE(keychain.accounts(service, std::nullopt, false).empty());
}

}  // namespace quillmere::platform::contract
