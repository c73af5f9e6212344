// CCfgNode: a configuration node of the container, built in code or parsed
// from a small text form:
//
//     # a comment line (its first non-blank character is '#')
//     key=value          attributes before any section belong to the root
//     [AppInfo]          a section: a child of the root with that name
//     AppName = demo     an attribute of the section
//
// Blanks (spaces, tabs, CR) around section names, keys and values are
// trimmed; a value runs to the end of the line and may hold '='; blank lines
// are skipped. Naming a section again continues the same child. Sections do
// not nest. A line that is neither a comment, a section nor key=value, an
// empty key or an empty section name is an error.
//
// The node owns its children. Texts from Attr stay valid until that
// attribute is set again or the node is destroyed. Build and change a tree
// before handing it out; afterwards any number of threads may read it.
// AddRef and Release only count their calls (answering 1), so a test can
// check what the channel did with an injected node.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/services.h"

namespace container {

class CCfgNode final : public ICfgNode {
public:
    explicit CCfgNode(std::string name = "") : m_name(std::move(name)) {}
    CCfgNode(const CCfgNode&) = delete;
    CCfgNode& operator=(const CCfgNode&) = delete;

    // Answers no interface: stores null and returns 0.
    int32_t QueryInterface(const char* id, IKnown** out) noexcept override;
    int32_t AddRef() noexcept override;
    int32_t Release() noexcept override;
    // The first child of that name, or null (also for a null name).
    ICfgNode* Child(const char* name) noexcept override;
    // The attribute's text, or null (also for a null name).
    const char* Attr(const char* name) noexcept override;

    // Parses the text form above into a root node (named ""). Null on an
    // error, with the line number and the reason in *error when given.
    static std::unique_ptr<CCfgNode> Parse(std::string_view text, std::string* error = nullptr);

    // Building and changing a tree.
    // A new last child; the reference stays valid as long as this node.
    CCfgNode& AddChild(std::string name);
    // Adds the attribute or replaces its value; answers this node for chaining.
    CCfgNode& SetAttr(std::string_view name, std::string value);
    // False when there was no such attribute.
    bool RemoveAttr(std::string_view name);
    // The first child of that name, or null.
    CCfgNode* FindChild(std::string_view name) const;

    const std::string& Name() const noexcept { return m_name; }
    int32_t AddRefCount() const noexcept { return m_addRefs.load(); }
    int32_t ReleaseCount() const noexcept { return m_releases.load(); }

private:
    std::string m_name;
    // A map, so that adding attributes never moves the texts Attr handed out.
    std::map<std::string, std::string, std::less<>> m_attrs;
    std::vector<std::unique_ptr<CCfgNode>> m_children;
    std::atomic<int32_t> m_addRefs{0};
    std::atomic<int32_t> m_releases{0};
};

}  // namespace container
