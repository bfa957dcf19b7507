/*
 * Keeps paths with the handlers that answer them and picks one route for a path. Exact paths and
 * trees pass through one checked insert, while the fallback is held apart and used last. A lookup
 * returns a pointer into the table, so adding entries afterwards may leave it dangling.
 */
#include "mcp/http/route_table.hpp"

#include <stdexcept>
#include <utility>

namespace orvik::mcp {
namespace {

void checkOptions(const RouteOptions& options, std::string_view path) {
  if (options.servedWhileStopping && options.readsBody) {
    throw std::logic_error("route " + std::string(path) + ": served while stopping, but reads a body");
  }
}

// The size test comes before the index, since path[tree.size()] would lie past the end for an
// equal path. A tree "/a/" holds "/a/b" but not "/a".
bool holds(std::string_view tree, std::string_view path) {
  if (!path.starts_with(tree)) return false;
  return path.size() == tree.size() || tree.ends_with('/') || path[tree.size()] == '/';
}

}  // namespace

void RouteTable::add(std::string path, RequestHandler& handler, RouteOptions options) {
  insert({std::move(path), false, {&handler, options}});
}

void RouteTable::addTree(std::string path, RequestHandler& handler, RouteOptions options) {
  insert({std::move(path), true, {&handler, options}});
}

void RouteTable::addFallback(RequestHandler& handler, RouteOptions options) {
  checkOptions(options, "(fallback)");
  if (fallback_) throw std::logic_error("route table: a fallback is set already");
  fallback_ = Route{&handler, options};
}

void RouteTable::insert(Entry entry) {
  if (!entry.path.starts_with('/')) throw std::logic_error("route " + entry.path + ": a path begins with /");
  checkOptions(entry.route.options, entry.path);
  for (const Entry& e : entries_) {
    // One path may be added both exactly and as a tree; find() then prefers the exact entry.
    if (e.path == entry.path && e.tree == entry.tree) throw std::logic_error("route " + entry.path + ": routed twice");
  }
  entries_.push_back(std::move(entry));
}

const Route* RouteTable::find(std::string_view path) const {
  const Entry* best = nullptr;
  for (const Entry& e : entries_) {
    if (!e.tree) {
      // Ends the search at once, whatever tree was found before.
      if (e.path == path) return &e.route;
      continue;
    }
    if (holds(e.path, path) && (best == nullptr || e.path.size() > best->path.size())) best = &e;
  }
  if (best != nullptr) return &best->route;
  return fallback_ ? &*fallback_ : nullptr;
}

}  // namespace orvik::mcp
