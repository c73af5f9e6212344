/*
 * Turns configuration text into a tree of a root and its sections, and looks names up in it by
 * exact, case-sensitive match. Parse keeps a cursor, `section`, on the node that receives the next
 * attribute: it starts at the root and moves at each section line, through FindChild for a known
 * name or AddChild for a new one. Reference calls only add to two tallies, so a node's lifetime
 * rests with its owner.
 */
#include "container/cfg_node.h"

#include <algorithm>

#include "container/known_answers.h"

namespace container {

namespace {

// CR is here so that lines ending in CR LF parse alike; LF is not needed, as Parse cuts the lines
// at it.
constexpr std::string_view kBlanks = " \t\r";
constexpr char kCommentMark = '#';
constexpr char kSectionOpen = '[';
constexpr char kSectionClose = ']';
constexpr char kAssign = '=';

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    // Without this exit, substr would get npos as its start and throw.
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Fills *error (when asked for) and answers null, for Parse's error exits.
std::unique_ptr<CCfgNode> ParseError(std::string* error, size_t lineNumber, const char* reason) {
    if (error != nullptr) {
        *error = "line " + std::to_string(lineNumber) + ": " + reason;
    }
    return nullptr;
}

}  // namespace

int32_t CCfgNode::QueryInterface(const char* /*id*/, IKnown** out) noexcept {
    return AnswerNoInterface(out);
}

int32_t CCfgNode::AddRef() noexcept {
    ++m_addRefs;
    return kNotCounted;
}

int32_t CCfgNode::Release() noexcept {
    ++m_releases;
    return kNotCounted;
}

ICfgNode* CCfgNode::Child(const char* name) noexcept {
    return name == nullptr ? nullptr : FindChild(name);
}

const char* CCfgNode::Attr(const char* name) noexcept {
    if (name == nullptr) {
        return nullptr;
    }
    // The map's std::less<> accepts a string_view, so this noexcept lookup allocates no key.
    auto found = m_attrs.find(std::string_view(name));
    return found == m_attrs.end() ? nullptr : found->second.c_str();
}

std::unique_ptr<CCfgNode> CCfgNode::Parse(std::string_view text, std::string* error) {
    // Owns the tree while it grows, so an error exit frees what was built.
    auto root = std::make_unique<CCfgNode>();
    CCfgNode* section = root.get();
    size_t lineNumber = 0;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = Trim(text.substr(0, end));
        // The last line may lack its LF, and remove_prefix must not pass the end: for "b=2", end
        // is 3 and min(4, 3) removes 3.
        text.remove_prefix(std::min(end + 1, text.size()));
        ++lineNumber;

        if (line.empty() || line.front() == kCommentMark) {
            continue;
        }
        if (line.front() == kSectionOpen) {
            // A lone "[" fails here too, so the name below is cut from at least two characters and
            // size() - 2 cannot wrap.
            if (line.back() != kSectionClose) {
                return ParseError(error, lineNumber, "section without ']'");
            }
            const std::string_view name = Trim(line.substr(1, line.size() - 2));
            if (name.empty()) {
                return ParseError(error, lineNumber, "empty section name");
            }
            section = root->FindChild(name);
            if (section == nullptr) {
                section = &root->AddChild(std::string(name));
            }
            continue;
        }
        // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c".
        const size_t assign = line.find(kAssign);
        if (assign == std::string_view::npos) {
            return ParseError(error, lineNumber, "neither a section nor key=value");
        }
        const std::string_view key = Trim(line.substr(0, assign));
        if (key.empty()) {
            return ParseError(error, lineNumber, "empty key");
        }
        section->SetAttr(key, std::string(Trim(line.substr(assign + 1))));
    }
    return root;
}

CCfgNode& CCfgNode::AddChild(std::string name) {
    // Growing the vector moves the pointers, not the nodes, which keeps references and Parse's
    // cursor valid.
    m_children.push_back(std::make_unique<CCfgNode>(std::move(name)));
    return *m_children.back();
}

CCfgNode& CCfgNode::SetAttr(std::string_view name, std::string value) {
    m_attrs.insert_or_assign(std::string(name), std::move(value));
    return *this;
}

bool CCfgNode::RemoveAttr(std::string_view name) {
    auto found = m_attrs.find(name);
    if (found == m_attrs.end()) {
        return false;
    }
    m_attrs.erase(found);
    return true;
}

CCfgNode* CCfgNode::FindChild(std::string_view name) const {
    auto found =
        std::find_if(m_children.begin(), m_children.end(), [name](const auto& child) { return child->m_name == name; });
    return found == m_children.end() ? nullptr : found->get();
}

}  // namespace container
