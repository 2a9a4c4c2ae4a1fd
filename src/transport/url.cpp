#include "transport/url.h"

namespace gat {
namespace {

bool IsAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool IsSchemeName(std::u16string_view text) {
  if (text.empty() || !IsAlpha(text.front())) return false;
  for (char16_t c : text) {
    if (!IsAlpha(c) && !IsDigit(c) && c != u'+' && c != u'-' && c != u'.') return false;
  }
  return true;
}

// The base path without its last segment, then the reference path.
std::u16string MergePaths(const UrlReference& base, std::u16string_view path) {
  if (base.authority && base.path.empty()) return u"/" + std::u16string(path);
  const std::size_t slash = base.path.rfind(u'/');
  if (slash == std::u16string::npos) return std::u16string(path);
  return base.path.substr(0, slash + 1) + std::u16string(path);
}

}  // namespace

UrlReference ParseUrlReference(std::u16string_view text) {
  UrlReference url;
  if (const std::size_t hash = text.find(u'#'); hash != std::u16string_view::npos) {
    url.fragment = std::u16string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const std::size_t end = text.find_first_of(u":/?");
      end != std::u16string_view::npos && text[end] == u':' && IsSchemeName(text.substr(0, end))) {
    url.scheme = std::u16string(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (text.starts_with(u"//")) {
    text.remove_prefix(2);
    const std::size_t end = std::min(text.find_first_of(u"/?"), text.size());
    url.authority = std::u16string(text.substr(0, end));
    text.remove_prefix(end);
  }
  if (const std::size_t question = text.find(u'?'); question != std::u16string_view::npos) {
    url.query = std::u16string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  url.path = std::u16string(text);
  return url;
}

UrlReference ResolveUrlReference(const UrlReference& base, const UrlReference& reference) {
  UrlReference target;
  if (reference.scheme) {
    target = reference;
    target.path = RemoveDotSegments(reference.path);
  } else {
    target.scheme = base.scheme;
    if (reference.authority) {
      target.authority = reference.authority;
      target.path = RemoveDotSegments(reference.path);
      target.query = reference.query;
    } else {
      target.authority = base.authority;
      if (reference.path.empty()) {
        target.path = base.path;
        target.query = reference.query ? reference.query : base.query;
      } else {
        target.path = RemoveDotSegments(reference.path.front() == u'/' ? std::u16string_view(reference.path)
                                                                       : MergePaths(base, reference.path));
        target.query = reference.query;
      }
    }
  }
  target.fragment = reference.fragment;
  return target;
}

std::u16string ComposeUrl(const UrlReference& url) {
  std::u16string text;
  if (url.scheme) text.append(*url.scheme).append(u":");
  if (url.authority) text.append(u"//").append(*url.authority);
  text.append(url.path);
  if (url.query) text.append(u"?").append(*url.query);
  if (url.fragment) text.append(u"#").append(*url.fragment);
  return text;
}

std::u16string RemoveDotSegments(std::u16string_view path) {
  std::u16string output;
  auto dropLastSegment = [&output] {
    const std::size_t slash = output.rfind(u'/');
    output.erase(slash == std::u16string::npos ? 0 : slash);
  };
  while (!path.empty()) {
    if (path.starts_with(u"../")) {
      path.remove_prefix(3);
    } else if (path.starts_with(u"./")) {
      path.remove_prefix(2);
    } else if (path.starts_with(u"/./")) {
      path.remove_prefix(2);
    } else if (path == u"/.") {
      path = u"/";
    } else if (path.starts_with(u"/../")) {
      path.remove_prefix(3);
      dropLastSegment();
    } else if (path == u"/..") {
      path = u"/";
      dropLastSegment();
    } else if (path == u"." || path == u"..") {
      path = {};
    } else {
      const std::size_t next = path.find(u'/', 1);
      const std::size_t end = next == std::u16string_view::npos ? path.size() : next;
      output.append(path.substr(0, end));
      path.remove_prefix(end);
    }
  }
  return output;
}

}  // namespace gat
