// The host behind the bridge's message channel, installed in the page
// before its own scripts. Every command of the core ({cmd}) goes to the
// real core (core-server.mjs, through window.__vemraCore); the shell's own
// operations ({op}: the popup's geometry, launch at login, the view state,
// the clipboard write) are answered here as the GTK shell answers them, as
// are the two link fetches, which stand in for the network and follow the
// core's rule on what it holds back: with the stored link_previews "never"
// they answer {deferred: 'off'}, with "except_single_use" (or none stored)
// {deferred: 'single_use'} for the links in `singleUse`, unless asked with
// load: true. Every message
// is recorded, and a test can hold answers back, make a name fail or
// answer it instead of the core.
//
// In the page: window.__host with
//   log              [{name, args}] of every command and shell operation
//   calls(name)      the recorded calls of one name
//   hold(name)       later calls of `name` wait in pending[name] (the
//                    config's `hold` names those held from the start)
//   pending[name]    [{args, resolve(value), reject(text), release()}];
//                    release() lets the call go on (to the core for a
//                    command) and settles it with that answer
//   answers          name -> function(args) answering instead (may be
//                    async; this.core(name, args) asks the real core)
//   fail             name -> error text every call of that name rejects with
//   core(name, args) calls a command of the real core, unrecorded; resolves
//                    with its answer, rejects with its error text
//   meta, og         url -> answer of fetch_url_meta / fetch_og_image
//   singleUse        the links the core takes for single-use ones
//   window           the popup: {x, y} outer position, {width, height} inner
//                    size, physical pixels; set by the window operations,
//                    which send the moved and resized events as the shell does
//   monitor          {position, size, scaleFactor} (physical) or null
//   autostart        whether launch at login is on
//   clipboard        the last text written with clipboard.writeText
//   viewState        what page.takeViewState answers once (the page was
//                    released and loaded again), then null
export function installFakeHost(config) {
  const host = {
    log: [],
    holds: new Set(),
    pending: {},
    answers: {},
    meta: config.meta ?? {},
    og: config.og ?? {},
    singleUse: config.singleUse ?? [],
    fail: config.fail ?? {},
    window: { x: 100, y: 80, width: 720, height: 560, ...(config.window ?? {}) },
    monitor: config.monitor === undefined
      ? { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 }
      : config.monitor,
    autostart: config.autostart ?? false,
    clipboard: null,
    viewState: config.viewState ?? null,
  };
  window.__host = host;

  host.calls = (name) => host.log.filter((entry) => entry.name === name).map((entry) => entry.args);
  host.hold = (name) => {
    host.holds.add(name);
    host.pending[name] ??= [];
  };
  for (const name of config.hold ?? []) host.hold(name);
  host.core = async (name, args = {}) => {
    const answer = await window.__vemraCore(name, args);
    if ('error' in answer) throw new Error(answer.error);
    return answer.ok;
  };

  const moved = () => setTimeout(() => window.__vemraEvent('vemra://window-moved', { x: host.window.x, y: host.window.y }), 0);
  // What the shell answers itself (src/platform/linux/gtk/page_operations.cpp),
  // and the link fetches.
  // What the core holds back of a lookup: 'off', 'single_use' or null.
  const heldBack = async ({ url, load }) => {
    if (load === true) return null;
    const setting = await host.core('get_setting', { key: 'link_previews' });
    if (setting === 'never') return 'off';
    if (setting !== 'always' && host.singleUse.includes(url)) return 'single_use';
    return null;
  };
  const shell = {
    async fetch_og_image(args) {
      const held = await heldBack(args);
      if (held) return { deferred: held };
      const answer = host.og[args.url];
      if (answer instanceof Error || answer?.error) throw new Error(answer.error ?? answer.message);
      return answer ?? null;
    },
    async fetch_url_meta(args) {
      const held = await heldBack(args);
      if (held) return { deferred: held };
      const answer = host.meta[args.url];
      if (answer === undefined) throw new Error('error sending request');
      return answer;
    },
    'autostart.isEnabled'() {
      return host.autostart;
    },
    'autostart.enable'() {
      host.autostart = true;
      return null;
    },
    'autostart.disable'() {
      host.autostart = false;
      return null;
    },
    'page.takeViewState'() {
      const state = host.viewState;
      host.viewState = null;
      return state;
    },
    'clipboard.writeText'({ text }) {
      host.clipboard = text;
      return null;
    },
    // The popup, like the shell's: sizes and positions given in logical
    // pixels, read back in physical ones; the size within the popup's limits.
    'window.setSize'({ width, height }) {
      const scale = host.monitor?.scaleFactor ?? 1;
      const clamp = (value, min, max) => Math.min(max, Math.max(min, Math.round(value)));
      host.window.width = clamp(width, 480, 960) * scale;
      host.window.height = clamp(height, 360, 720) * scale;
      setTimeout(() => window.__vemraEvent('vemra://window-resized', { width: host.window.width, height: host.window.height }), 0);
      return null;
    },
    'window.setPosition'({ x, y }) {
      const scale = host.monitor?.scaleFactor ?? 1;
      host.window.x = Math.round(x) * scale;
      host.window.y = Math.round(y) * scale;
      moved();
      return null;
    },
    'window.center'() {
      const m = host.monitor;
      if (!m) return null;
      host.window.x = Math.round(m.position.x + (m.size.width - host.window.width) / 2);
      host.window.y = Math.round(m.position.y + (m.size.height - host.window.height) / 2);
      moved();
      return null;
    },
    'window.outerPosition'() {
      return { x: host.window.x, y: host.window.y };
    },
    'window.outerSize'() {
      return { width: host.window.width, height: host.window.height };
    },
    'window.innerSize'() {
      return { width: host.window.width, height: host.window.height };
    },
    'window.currentMonitor'() {
      return host.monitor;
    },
  };

  // The answer of one message: the test's own, the shell's, or the core's.
  const answer = (message, name, args) => {
    if (host.answers[name]) return host.answers[name].call(host, args);
    if (message.op !== undefined || Object.hasOwn(shell, name)) return shell[name] ? shell[name](args) : null;
    return host.core(name, args);
  };

  window.webkit = {
    messageHandlers: {
      vemra: {
        postMessage(message) {
          const name = message.cmd ?? message.op;
          const args = message.args ?? {};
          host.log.push({ name, args });
          if (typeof host.fail[name] === 'string') return Promise.reject(new Error(host.fail[name]));
          // The host answers with JSON text, as the real one does.
          const asJson = (value) => JSON.stringify(value ?? null);
          if (host.holds.has(name)) {
            return new Promise((resolve, reject) => {
              host.pending[name].push({
                args,
                resolve: (value) => resolve(asJson(value)),
                reject: (text) => reject(new Error(text)),
                release: () => {
                  const settled = Promise.resolve().then(() => answer(message, name, args));
                  settled.then((value) => resolve(asJson(value)), reject);
                  return settled.then(() => null, () => null);
                },
              });
            });
          }
          try {
            return Promise.resolve(answer(message, name, args)).then(asJson);
          } catch (error) {
            return Promise.reject(error);
          }
        },
      },
    },
  };
}
