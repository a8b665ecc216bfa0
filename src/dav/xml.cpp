/*
 * Builds a tree of elements from a DAV body in one forward pass, without recursion, and escapes
 * text that goes into XML. A Reader serves one parse: run moves a shared cursor over the text, and
 * the helpers read from that cursor or advance it. Open elements wait on a stack until their end
 * tag moves them into their parent or makes them the root. Namespace declarations sit on a second
 * stack that must be unwound in step with the first. The first failure ends the parse and comes
 * back as a text, with no partial tree.
 */
#include "dav/xml.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "base/text.hpp"
#include "base/try.hpp"

namespace vx::dav::xml {

namespace {

using Clock = std::chrono::steady_clock;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The colon counts, so a qualified name is read in one piece and run splits it later. Bytes from
// 0x80 up let UTF-8 names through undecoded.
bool name_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':';
}

// For U+00E9 the two-byte branch gives 0xC3 (0xC0 | 3) then 0xA9 (0x80 | 0x29). decode has already
// refused surrogates and anything above 0x10FFFF, so four bytes are enough.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One namespace declaration in force: a prefix ("" for the default) and its URI, with the depth
// of the element that declared it.
struct Binding {
  std::string prefix;
  std::string uri;
  // The root has depth 1.
  std::size_t depth;
};

class Reader {
 public:
  Reader(std::string_view text, const Limits& limits) : s_(text), limits_(limits), started_(Clock::now()) {}

  Expected<Element, std::string> run() {
    if (s_.size() > limits_.max_bytes) {
      return std::unexpected(fmt::format("document trop long (plus de {} octets)", limits_.max_bytes));
    }
    // Left in place, a byte order mark would be refused as text outside the root.
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    // stack and qnames grow and shrink together. The names are kept apart because an Element holds
    // only its local name, while an end tag must repeat the prefix as written.
    std::vector<Element> stack;
    std::vector<std::string> qnames;  // the qualified name of each open element, for its end tag
    std::optional<Element> root;
    while (i_ < s_.size()) {
      // The clock is read once in 4096 turns of this loop, to keep it cheap, so a document with
      // fewer turns never meets the time limit.
      if (++steps_ % 4096 == 0 && Clock::now() - started_ > limits_.max_time) {
        return fail("lecture trop longue");
      }
      if (s_[i_] != '<') {
        const std::size_t lt = s_.find('<', i_);
        const std::string_view run = s_.substr(i_, lt == std::string_view::npos ? s_.size() - i_ : lt - i_);
        if (stack.empty()) {
          if (!std::all_of(run.begin(), run.end(), is_space)) return fail("texte hors de l'élément racine");
        } else {
          // Counted before decoding, so a run past the node limit costs no allocation.
          VX_CHECK(count());
          VX_TRY(std::string decoded, decode(run));
          // Appended, because children, comments and CDATA split the text into runs: "a<b/>c"
          // gives "ac", and where the child stood is not kept.
          stack.back().text += decoded;
        }
        i_ += run.size();
        continue;
      }
      const std::string_view rest = s_.substr(i_);
      // The order of these tests matters: comments and CDATA must be recognised before the general
      // "<!" case, which refuses all the rest, DOCTYPE included.
      if (rest.starts_with("<?")) {
        VX_CHECK(skip_past("?>"));
      } else if (rest.starts_with("<!--")) {
        VX_CHECK(skip_past("-->"));
      } else if (rest.starts_with("<![CDATA[")) {
        if (stack.empty()) return fail("CDATA hors de l'élément racine");
        const std::size_t end = s_.find("]]>", i_ + 9);
        if (end == std::string_view::npos) return fail("CDATA jamais fermé");
        VX_CHECK(count());
        // CDATA content is copied undecoded, so "&amp;" inside it stays five characters. The 9 is
        // the length of the opening mark.
        stack.back().text += s_.substr(i_ + 9, end - i_ - 9);
        i_ = end + 3;
      } else if (rest.starts_with("<!")) {
        return fail("déclaration de type de document refusée");
      } else if (rest.starts_with("</")) {
        i_ += 2;
        const std::string_view name = read_name();
        skip_spaces();
        if (i_ >= s_.size() || s_[i_] != '>') return fail("balise de fin mal formée");
        ++i_;
        // Only the innermost open element can be closed, so "<a><b></a>" fails here. The empty
        // test comes first because back() needs an element.
        if (stack.empty() || qnames.back() != name) return fail(fmt::format("</{}> ne ferme rien d'ouvert", name));
        Element done = std::move(stack.back());
        stack.pop_back();
        qnames.pop_back();
        // After the pop, size + 1 is the depth the closed element had, so exactly its own
        // declarations go out of force.
        pop_bindings(stack.size() + 1);
        if (stack.empty()) {
          root = std::move(done);
        } else {
          stack.back().children.push_back(std::move(done));
        }
      } else {
        if (root) return fail("un second élément racine");
        ++i_;
        const std::string_view qname = read_name();
        if (qname.empty()) return fail("nom d'élément attendu");
        // An empty element counts as a level too: with a limit of 32, a 33rd nested level is
        // refused even as "<x/>".
        if (stack.size() + 1 > limits_.max_depth) {
          return fail(fmt::format("éléments imbriqués sur plus de {} niveaux", limits_.max_depth));
        }
        VX_CHECK(count());
        Element e;
        std::vector<std::pair<std::string, std::string>> attributes;
        bool empty = false;
        while (true) {
          skip_spaces();
          if (i_ >= s_.size()) return fail("balise jamais fermée");
          if (s_[i_] == '>') {
            ++i_;
            break;
          }
          if (s_.substr(i_).starts_with("/>")) {
            i_ += 2;
            empty = true;
            break;
          }
          const std::string_view an = read_name();
          if (an.empty()) return fail("nom d'attribut attendu");
          skip_spaces();
          if (i_ >= s_.size() || s_[i_] != '=') return fail("« = » attendu après un attribut");
          ++i_;
          skip_spaces();
          if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return fail("valeur d'attribut attendue");
          const char quote = s_[i_];
          // Only the same quote ends the value, so the other quote or a ">" may stand inside it.
          const std::size_t close = s_.find(quote, i_ + 1);
          if (close == std::string_view::npos) return fail("valeur d'attribut jamais fermée");
          VX_CHECK(count());
          VX_TRY(std::string value, decode(s_.substr(i_ + 1, close - i_ - 1)));
          i_ = close + 1;
          attributes.emplace_back(std::string(an), std::move(value));
        }
        // Declarations are put in force before the element's own name is resolved, since it may
        // use them: <D:prop xmlns:D="DAV:"> gives name "prop" and ns "DAV:". They also stay in the
        // attributes.
        const std::size_t depth = stack.size() + 1;
        for (const auto& [an, value] : attributes) {
          if (an == "xmlns") bindings_.push_back({"", value, depth});
          else if (an.starts_with("xmlns:")) bindings_.push_back({an.substr(6), value, depth});
        }
        const std::size_t colon = qname.find(':');
        const std::string_view prefix = colon == std::string_view::npos ? "" : qname.substr(0, colon);
        e.name = std::string(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
        auto uri = lookup(prefix);
        if (!uri) return fail(fmt::format("préfixe « {} » non déclaré", prefix));
        e.ns = *uri;
        e.attributes = std::move(attributes);
        if (empty) {
          // An empty element never enters the stack and has no end tag, so its declarations must
          // go here, or its next sibling would see them.
          pop_bindings(depth);
          if (stack.empty()) root = std::move(e);
          else stack.back().children.push_back(std::move(e));
        } else {
          stack.push_back(std::move(e));
          qnames.emplace_back(qname);
        }
      }
    }
    if (!stack.empty()) return fail(fmt::format("<{}> jamais fermé", qnames.back()));
    if (!root) return fail("aucun élément");
    return std::move(*root);
  }

 private:
  // The line is counted from the cursor, so callers leave it near the fault: two newlines before
  // it give "ligne 3".
  std::unexpected<std::string> fail(std::string_view why) const {
    const std::size_t line =
        1 + static_cast<std::size_t>(
                std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(std::min(i_, s_.size())), '\n'));
    return std::unexpected(fmt::format("ligne {} : {}", line, why));
  }

  Expected<void, std::string> count() {
    if (++nodes_ > limits_.max_nodes) return fail(fmt::format("plus de {} nœuds", limits_.max_nodes));
    return {};
  }

  // On success the cursor is just after the end mark; on failure it has not moved, so the error
  // names the line where the construct began.
  Expected<void, std::string> skip_past(std::string_view end) {
    const std::size_t at = s_.find(end, i_ + 2);
    if (at == std::string_view::npos) return fail(fmt::format("« {} » attendu", end));
    i_ = at + end.size();
    return {};
  }

  void skip_spaces() {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
  }

  // Gives an empty view, without moving, when no name starts here.
  std::string_view read_name() {
    const std::size_t start = i_;
    while (i_ < s_.size() && name_char(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }

  // Searched from the newest, so an inner declaration hides an outer one. No default namespace
  // gives an empty URI, which is valid; an undeclared prefix gives none, which run refuses.
  std::optional<std::string> lookup(std::string_view prefix) const {
    if (prefix == "xml") return std::string("http://www.w3.org/XML/1998/namespace");
    for (auto b = bindings_.rbegin(); b != bindings_.rend(); ++b) {
      if (b->prefix == prefix) return b->uri;
    }
    if (prefix.empty()) return std::string();
    return std::nullopt;
  }

  // Bindings are pushed in order of depth, so removing from the back is enough.
  void pop_bindings(std::size_t depth) {
    while (!bindings_.empty() && bindings_.back().depth >= depth) bindings_.pop_back();
  }

  // Each reference is decoded once: "&amp;lt;" gives "&lt;", not "<". The result is never longer
  // than the input, so one reserve suffices.
  Expected<std::string, std::string> decode(std::string_view raw) const {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t k = 0; k < raw.size(); ++k) {
      if (raw[k] != '&') {
        out += raw[k];
        continue;
      }
      const std::size_t semi = raw.find(';', k);
      // At most 11 characters may stand between "&" and ";", so a stray "&" does not pair with a
      // distant semicolon.
      if (semi == std::string_view::npos || semi - k > 12) return fail("entité mal formée");
      const std::string_view ent = raw.substr(k + 1, semi - k - 1);
      if (ent == "lt") out += '<';
      else if (ent == "gt") out += '>';
      else if (ent == "amp") out += '&';
      else if (ent == "quot") out += '"';
      else if (ent == "apos") out += '\'';
      else if (ent.starts_with('#')) {
        const bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
        const std::string_view digits = ent.substr(hex ? 2 : 1);
        if (digits.empty()) return fail("référence de caractère vide");
        std::uint32_t cp = 0;
        for (char c : digits) {
          int v = -1;
          if (c >= '0' && c <= '9') v = c - '0';
          else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
          else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
          if (v < 0) return fail("référence de caractère mal formée");
          cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
          // Checked after each digit, so the next multiplication cannot overflow 32 bits however
          // many digits follow. For "#xE9" cp goes 14, then 14 * 16 + 9 = 233.
          if (cp > 0x10FFFF) return fail("référence de caractère hors d'Unicode");
        }
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("référence de caractère interdite");
        append_utf8(out, cp);
      } else {
        return fail(fmt::format("entité « {} » inconnue", ent));
      }
      // The loop's own increment then steps over the semicolon.
      k = semi;
    }
    return out;
  }

  std::string_view s_;
  // A reference, like the view above it: the text and the limits must both outlive the Reader.
  const Limits& limits_;
  Clock::time_point started_;
  std::size_t i_ = 0;
  std::size_t nodes_ = 0;
  std::size_t steps_ = 0;
  std::vector<Binding> bindings_;
};

}  // namespace

// Looks at direct children only. The pointer goes into this element's vector, so it lasts only
// while the element and its children stay unchanged.
const Element* Element::child(std::string_view want_ns, std::string_view want) const {
  for (const auto& c : children) {
    if (c.name == want && c.ns == want_ns) return &c;
  }
  return nullptr;
}

std::vector<const Element*> Element::all(std::string_view want_ns, std::string_view want) const {
  std::vector<const Element*> out;
  for (const auto& c : children) {
    if (c.name == want && c.ns == want_ns) out.push_back(&c);
  }
  return out;
}

// A child that is present but empty gives an empty string, which callers can tell from an absent
// one.
std::optional<std::string> Element::child_text(std::string_view want_ns, std::string_view want) const {
  const Element* c = child(want_ns, want);
  if (!c) return std::nullopt;
  return std::string(vx::trim_white_space(c->text));
}

// The tree owns its strings, so `text` may be released once this returns.
Expected<Element, std::string> parse(std::string_view text, const Limits& limits) { return Reader(text, limits).run(); }

// Not idempotent: "&lt;" becomes "&amp;lt;", so escape each text once. UTF-8 sequences pass
// unchanged, as their bytes never equal these ASCII characters.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace vx::dav::xml
