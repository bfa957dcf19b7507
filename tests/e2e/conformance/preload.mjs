// Preloaded into the MCP conformance runner (node --import) so that it runs
// on Node 20: the runner imports globSync from node:fs by name, which Node 22
// added. A builtin module's named exports are fixed at start-up, so adding
// the function to node:fs is not enough; instead every ES module import of
// node:fs resolves to fs_with_glob_sync.mjs. Does nothing where node:fs has
// globSync of its own.
import fs from "node:fs";
import { register } from "node:module";

if (typeof fs.globSync !== "function") register("./fs_hooks.mjs", import.meta.url);
