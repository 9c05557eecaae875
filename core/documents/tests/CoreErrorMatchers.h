// Matchers for CoreError in tests: with ThrowsCode, EXPECT_THAT(f, ThrowsCode(Code::missingKey,
// atKeyPath("links[2].kind"))).
#pragma once

#include "core/documents/CoreError.h"
#include "testing/support/ThrowsCode.h"

#include <gmock/gmock.h>

#include <string>
#include <utility>

namespace quillmere::core::test {

using quillmere::test::ThrowsCode;

// The error names this key path.
inline auto atKeyPath(std::string path) { return ::testing::Property("keyPath", &CoreError::keyPath, std::move(path)); }

// Throws a CoreError that names this key path, whatever its code.
inline auto throwsAtKeyPath(std::string path) { return ::testing::Throws<CoreError>(atKeyPath(std::move(path))); }

}  // namespace quillmere::core::test
