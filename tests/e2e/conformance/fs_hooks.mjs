// Module resolution hooks (see preload.mjs): "fs" and "node:fs" imported by
// any module but the replacement itself resolve to the replacement.
const replacement = new URL("./fs_with_glob_sync.mjs", import.meta.url).href;

export async function resolve(specifier, context, nextResolve) {
  if ((specifier === "fs" || specifier === "node:fs") && context.parentURL !== replacement) {
    return { url: replacement, shortCircuit: true };
  }
  return nextResolve(specifier, context);
}
