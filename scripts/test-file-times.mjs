// A reporter for Node's test runner that prints one line per test file
// when the file is done (a TAP comment): how long it took and whether it
// passed.
// scripts/run-tests adds it beside the usual reporter.
import path from 'node:path';

export default async function* fileTimes(source) {
  for await (const event of source) {
    if (event.type !== 'test:complete') continue;
    const { file, name, nesting, details } = event.data;
    if (nesting !== 0 || !file || name !== file) continue;
    const seconds = ((details?.duration_ms ?? 0) / 1000).toFixed(1);
    const outcome = details?.passed ? 'passed' : 'FAILED';
    yield `# file ${path.relative(process.cwd(), file)}: ${seconds} s, ${outcome}\n`;
  }
}
