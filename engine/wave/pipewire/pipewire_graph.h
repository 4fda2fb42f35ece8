#pragma once
// What the PipeWire server's registry says of its graph, as far as a stream needs it: which node
// is a sink, and which node each node is linked to. Kept up to date by the connection's registry
// listener, on the loop's thread; read there too.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

struct spa_dict;

class TPipeWireGraph {
 public:
  // A global the registry announced, of `type` (a PipeWire interface name), with its properties.
  void Added(std::uint32_t id, const char* type, const spa_dict* properties);
  void Removed(std::uint32_t id);
  void Clear();

  // The node a stream's node `node` is linked with: what feeds it (`input`), or what it feeds.
  std::optional<std::uint32_t> PeerOf(std::uint32_t node, bool input) const;
  bool IsSink(std::uint32_t node) const;
  // What the user sees it called: its description, or else its name.
  std::string Label(std::uint32_t node) const;

 private:
  struct TNode {
    std::string MediaClass, Label;
  };
  struct TLink {
    std::uint32_t Output, Input;
  };
  std::map<std::uint32_t, TNode> Nodes;
  std::map<std::uint32_t, TLink> Links;
};
