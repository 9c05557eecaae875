// One callable made of several lambdas, for std::visit over a variant: each alternative picks the
// lambda whose parameter it matches.
#pragma once

namespace quillmere::core {

template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

}  // namespace quillmere::core
