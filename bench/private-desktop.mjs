// Shared by the desktop figure scripts: each runs inside a private X
// desktop of its own (scripts/with-desktop), so that its key presses never
// reach the user's own desktop.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

// True inside the private desktop. Otherwise starts the script at
// `scriptUrl` again inside one (with `flag` set in its environment to tell
// it so), passes SIGINT and SIGTERM on to it, ends this process with its
// status when it ends, and returns false. Call from the project's root.
export function insidePrivateDesktop(scriptUrl, flag) {
  if (process.env[flag] === '1') return true;
  const child = spawn('scripts/with-desktop', [process.execPath, fileURLToPath(scriptUrl), ...process.argv.slice(2)], {
    stdio: 'inherit',
    env: { ...process.env, [flag]: '1' },
  });
  const forward = (signal) => () => child.kill(signal);
  process.on('SIGINT', forward('SIGINT'));
  process.on('SIGTERM', forward('SIGTERM'));
  child.on('exit', (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
  return false;
}
