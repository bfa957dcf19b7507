// node:fs with a globSync for Node 20 (see preload.mjs). Only patterns of the
// form "**/<file name>", the one form the conformance runner uses, are
// matched (under options.cwd); any other pattern throws rather than match
// wrongly.
import fs from "node:fs";
import path from "node:path";

export * from "node:fs";
export default fs;

export function globSync(pattern, options = {}) {
  const match = /^\*\*\/([^*?[\]{}/]+)$/.exec(pattern);
  if (!match) throw new Error(`globSync for Node 20: pattern ${JSON.stringify(pattern)} is not "**/<file name>"`);
  return fs
    .readdirSync(options.cwd ?? process.cwd(), { recursive: true })
    .filter((entry) => path.basename(entry) === match[1]);
}
