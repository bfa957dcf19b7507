// Assertions of resource bounds that hold for the service as shipped.
import assert from 'node:assert/strict';

import { mib } from './proc.mjs';

// A service built with sanitizers (ctest sets this): its memory use is
// mostly the sanitizers' own shadow and quarantine.
export const SANITIZED = process.env.ORVIK_SANITIZED === '1';

// RSS growth within `limit` bytes; only reported under sanitizers.
export function assertRssGrowth(t, growth, limit, what = 'RSS') {
  if (SANITIZED) {
    t.diagnostic(`${what} growth not checked under sanitizers (+${mib(growth)} MiB)`);
    return;
  }
  assert.ok(growth <= limit, `${what} grew by ${mib(growth)} MiB, more than ${mib(limit)} MiB`);
}
