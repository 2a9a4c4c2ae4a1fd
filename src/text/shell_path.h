#pragma once
// Shell path functions: the pure text rules behind RkPath's splitting,
// canonicalisation, root tests and path relations, written in the Windows
// path syntax ("\" is the separator, "X:" a drive root, "\\server\share" a
// UNC root, "scheme:" a URL). They touch no file system and hold no state, so
// they behave the same on every platform and any thread may call them.
//
// Every function takes the whole view as the text: an embedded NUL is an
// ordinary character, and nothing is read outside the view. Case-insensitive
// comparisons fold ASCII letters only, like the library's string comparison.
//
// Where the Windows functions take a fixed buffer of kMaxPath characters,
// these functions refuse (return false) inputs and results that would not fit
// in it instead of truncating them.
#include <cstddef>
#include <string>
#include <string_view>

namespace gat::platform {

// The classic Windows path limit: 260 characters including the final NUL.
inline constexpr std::size_t kMaxPath = 260;

// A text that begins with two backslashes (this includes "\\?\" and "\\.\"
// device prefixes, as the Windows test does).
bool PathIsUNC(std::u16string_view path) noexcept;

// A text that begins with a URL scheme and ':'. The scheme is at least two
// characters of ASCII letters, digits, '+', '-' and '.', so a drive letter
// and colon ("C:") is never a URL; any such scheme counts, known or not.
bool PathIsURL(std::u16string_view path) noexcept;

// "\\" followed by text without any further backslash ("\\" alone counts).
bool PathIsUNCServer(std::u16string_view path) noexcept;

// "\\" followed by text containing exactly one more backslash
// ("\\server\share" and "\\server\" both qualify).
bool PathIsUNCServerShare(std::u16string_view path) noexcept;

// Index just past the root: after "\\server\share\" for a UNC text (or at the
// end when a non-empty share is the last component, as in "\\server\share"),
// after "X:\" for a drive text. npos when the text has no such root
// ("\\server", "\\server\", "\a", "C:a", "a\b").
std::size_t PathSkipRoot(std::u16string_view path) noexcept;

// "\" alone, "X:\" exactly, or a UNC server or server-share text.
bool PathIsRoot(std::u16string_view path) noexcept;

// a begins with a root that PathSkipRoot finds ("X:\", "\\server\share\" or
// all of "\\server\share") and b begins with the same root (its final
// separator may be b's end), compared case-insensitively.
bool PathIsSameRoot(std::u16string_view a, std::u16string_view b) noexcept;

// Length of the longest leading part of `a` that matches `b`
// case-insensitively and ends where both texts are at a component boundary
// (a backslash or the end). A UNC text has a common prefix only with another
// UNC text. A common part of exactly two characters ("X:") is lengthened by
// its separator when `a` has one. 0 when nothing is common.
std::size_t PathCommonPrefix(std::u16string_view a, std::u16string_view b) noexcept;

// Resolves "." and ".." steps of a path text (separator "\" only):
//  - the root ("\", "X:\", "\\server\share\") is kept and never climbed over;
//    a ".." with no step before it under a root is dropped;
//  - in a relative text a ".." with no step before it is kept ("a\..\..\b"
//    gives "..\b"), so no information is invented or lost;
//  - the result ends in "\" when the input does; a final "." or ".." step
//    leaves no separator ("\a\b\.." gives "\a");
//  - an empty text gives "\" and a bare "X:" gives "X:\", as on Windows;
//  - empty steps ("a\\b") are kept as they are.
// Returns false, leaving `out` unchanged, for an input of kMaxPath characters
// or more or a result that would not fit in kMaxPath characters with its NUL.
bool PathCanonicalize(std::u16string_view path, std::u16string& out);

// The same into `buffer`, which holds kMaxPath + 1 characters: returns the
// result's length (a NUL follows it), or npos on failure.
std::size_t PathCanonicalize(std::u16string_view path, char16_t* buffer) noexcept;

// The text without its last component: "C:\a\f.txt" gives "C:\a", "C:\f"
// gives "C:\", "\f" gives "\", "C:f" gives "C:", "f" gives "",
// "\\srv\share\f" gives "\\srv\share".
std::u16string_view PathRemoveFileSpec(std::u16string_view path) noexcept;

// The relative path from `from` to `to`. A side that is not a directory
// stands for its folder (PathRemoveFileSpec) when the common part is
// computed. The result is one "..\" for every component of the `from` folder
// beyond the common part (the last one written ".."), or "." when there is
// none, followed by the rest of `to` after the common part with its leading
// separator (one separator; a rest of separators alone, as the final one of
// a folder, gives just it: "..\"). Returns false, leaving `out` unchanged, when the two have no
// common prefix, when an input has kMaxPath characters or more, or when the
// result would not fit in kMaxPath characters with its NUL.
bool PathRelativePathTo(std::u16string_view from, bool fromIsDirectory, std::u16string_view to, bool toIsDirectory,
                        std::u16string& out);

}  // namespace gat::platform
