#pragma once

#include <expected>
#include <utility>

// Forwarding a std::expected's error to the caller, written once.
//
//   LAUNCHER_TRY(write_all(fd, bytes));
//   LAUNCHER_ASSIGN_OR_RETURN(const auto document, parse_strict_json(text, options));
//   LAUNCHER_ASSIGN_OR_RETURN(version.major, number("major"));
//
// Each evaluates its expression once and, on error, returns
// std::unexpected(error) from the enclosing function, whose std::expected
// must be constructible from that error; the error is not changed on the way.
// Where an error is reworded, logged or wrapped in a sentence, spell it out
// instead.
//
// Plain statements rather than GNU statement expressions, which -Wpedantic
// refuses. The expression is variadic so that commas in template arguments
// or braced initialisers need no extra parentheses; the left-hand side of
// LAUNCHER_ASSIGN_OR_RETURN cannot have one (write `auto` or an alias).
// LAUNCHER_TRY is a single statement. LAUNCHER_ASSIGN_OR_RETURN is several
// (it declares the left-hand side in the enclosing scope), so it cannot be
// the unbraced body of an if, else or loop.

#define LAUNCHER_TRY_CONCAT_INNER(a, b) a##b
#define LAUNCHER_TRY_CONCAT(a, b) LAUNCHER_TRY_CONCAT_INNER(a, b)
#define LAUNCHER_TRY_TEMPORARY LAUNCHER_TRY_CONCAT(launcher_try_result_, __COUNTER__)

#define LAUNCHER_TRY(...) LAUNCHER_TRY_WITH(LAUNCHER_TRY_TEMPORARY, __VA_ARGS__)
#define LAUNCHER_TRY_WITH(result, ...)                              \
  do {                                                              \
    auto result = (__VA_ARGS__);                                    \
    if (!result) return std::unexpected(std::move(result.error())); \
  } while (false)

#define LAUNCHER_ASSIGN_OR_RETURN(lhs, ...) \
  LAUNCHER_ASSIGN_OR_RETURN_WITH(LAUNCHER_TRY_TEMPORARY, lhs, __VA_ARGS__)
#define LAUNCHER_ASSIGN_OR_RETURN_WITH(result, lhs, ...)          \
  auto result = (__VA_ARGS__);                                    \
  if (!result) return std::unexpected(std::move(result.error())); \
  lhs = std::move(*result)
