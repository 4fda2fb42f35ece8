/*
 * Keeps two maps, of nodes and of links, keyed by the id of the registry global each entry came
 * from, and answers a stream's questions from them. Added files a global by its type and passes
 * over other types; the queries only read. A link holds node ids and no pointers, so it may be
 * kept before its nodes are known or after they have gone.
 */
#include "pipewire_graph.h"

#include <pipewire/pipewire.h>

#include <cstring>

namespace {
std::string Value(const spa_dict* properties, const char* key) {
  const char* value = properties ? spa_dict_lookup(properties, key) : nullptr;
  return value ? value : "";
}

// The whole text must be a decimal number: "57" gives 57, "57x" gives nothing, as the parse stops
// at the x.
std::optional<std::uint32_t> NodeId(const spa_dict* properties, const char* key) {
  const std::string value = Value(properties, key);
  if (value.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long id = std::strtoul(value.c_str(), &end, 10);
  if (*end != '\0' || id > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}
}  // namespace

void TPipeWireGraph::Added(std::uint32_t id, const char* type, const spa_dict* properties) {
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    std::string label = Value(properties, PW_KEY_NODE_DESCRIPTION);
    if (label.empty()) label = Value(properties, PW_KEY_NODE_NAME);
    Nodes[id] = {Value(properties, PW_KEY_MEDIA_CLASS), label};
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
    const auto output = NodeId(properties, PW_KEY_LINK_OUTPUT_NODE);
    const auto input = NodeId(properties, PW_KEY_LINK_INPUT_NODE);
    if (output && input) Links[id] = {*output, *input};
  }
}

void TPipeWireGraph::Removed(std::uint32_t id) {
  // The caller gives no type, so both maps are tried; erasing an absent id does nothing.
  Nodes.erase(id);
  Links.erase(id);
}

void TPipeWireGraph::Clear() {
  Nodes.clear();
  Links.clear();
}

std::optional<std::uint32_t> TPipeWireGraph::PeerOf(std::uint32_t node, bool input) const {
  // With link 40 from node 7 to node 9, node 9 asking for its input gets 7. Of several links that
  // match, the lowest id wins, as the map is ordered.
  for (const auto& [id, link] : Links) {
    if (input && link.Input == node) return link.Output;
    if (!input && link.Output == node) return link.Input;
  }
  return std::nullopt;
}

bool TPipeWireGraph::IsSink(std::uint32_t node) const {
  const auto found = Nodes.find(node);
  return found != Nodes.end() && found->second.MediaClass.rfind("Audio/Sink", 0) == 0;
}

std::string TPipeWireGraph::Label(std::uint32_t node) const {
  const auto found = Nodes.find(node);
  return found == Nodes.end() ? std::string() : found->second.Label;
}
