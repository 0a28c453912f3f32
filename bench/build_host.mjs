// The end-to-end fixture (tests/e2e/host.mjs) pointed at a build directory:
// the benchmarks start the program as those tests do, in a private mount
// namespace with the platform doubles, so they need root.
import path from 'node:path';

export async function hostOfBuild(buildDir) {
  const build = path.resolve(buildDir);
  process.env.TAVRIN_BIN ??= path.join(build, 'mcp-tavrin');
  process.env.TAVRIN_TEST_BIN ??= path.join(build, 'tests', 'mcp-tavrin-testserver');
  process.env.TAVRIN_FAKES_DIR ??= path.join(build, 'tests', 'fakes', 'bin');
  const here = path.dirname(new URL(import.meta.url).pathname);
  const host = await import(path.join(here, '..', 'tests', 'e2e', 'host.mjs'));
  if (!host.canIsolate) throw new Error('needs root: the program runs in a private mount namespace');
  return host;
}
