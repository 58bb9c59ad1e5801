#!/usr/bin/env python3
"""Reads a program's accessible tree over AT-SPI, as a screen reader does.

Started by the desktop suite (tests/desktop/accessibility.test.mjs) inside
the same session bus as the program. It reads one JSON request a line on
stdin and writes one JSON answer a line on stdout, with the request's "id":

  {"id": 1, "op": "tree", "pid": 123}
      the accessible tree of the application whose process is `pid` (or
      null while it is not on the bus): each node has role, name,
      description, states, live (its live region's politeness, "" when it
      is in none), text (what its Text interface holds), some of its object
      attributes (id, xml-roles, setsize, posinset, keyshortcuts) and
      children
  {"id": 2, "op": "focused", "pid": 123}
      the deepest node with the focused state (without its children), or
      null
  {"id": 3, "op": "events", "since": 0}
      {"events": [...], "next": N}: the events heard from index `since` on
      and the index after them. Each has type, source (role, name, pid,
      live), detail1 and value: the event's string, or the node it names
      (an added child whole, with its children)

From the start it listens for the events a screen reader speaks from:
focus and selection changes, the active descendant, name and description
changes, text changes, children added to or removed from objects, and
announcements. The program must have been started with its accessibility
bridge on (NO_AT_BRIDGE unset or 0). WebKit makes the accessible objects of
the page, and tells of their changes, only once a reader has asked for them:
read the tree first.
"""

import json
import sys

import pyatspi
from gi.repository import GLib

EVENTS = [
    'object:state-changed:focused',
    'object:state-changed:selected',
    'object:active-descendant-changed',
    'object:property-change:accessible-name',
    'object:property-change:accessible-description',
    'object:text-changed',
    'object:children-changed',
    'object:announcement',
]

MAX_NODES = 4000

heard = []


def safe(call, default=None):
    try:
        return call()
    except Exception:  # A node can go away while it is read.
        return default


def attributes_of(acc):
    found = {}
    for item in safe(acc.getAttributes, []) or []:
        key, _, value = item.partition(':')
        found[key] = value
    return found


def live_of(acc, attributes=None):
    """The politeness of the live region `acc` is or is in ('' for none)."""
    if attributes is None:
        attributes = attributes_of(acc)
    return attributes.get('live', '') or attributes.get('container-live', '')


def text_of(acc):
    text = safe(acc.queryText)
    if text is None:
        return ''
    return safe(lambda: text.getText(0, -1), '') or ''


def states_of(acc):
    states = safe(lambda: acc.getState().getStates(), []) or []
    return sorted(pyatspi.stateToString(state) for state in states)


def role_of(acc):
    return safe(acc.getRoleName, '') or ''


def describe(acc, with_children=True, budget=None):
    if budget is not None:
        budget[0] -= 1
    node = {
        'role': role_of(acc),
        'name': safe(lambda: acc.name, '') or '',
        'description': safe(lambda: acc.description, '') or '',
        'states': states_of(acc),
    }
    attributes = attributes_of(acc)
    node['live'] = live_of(acc, attributes)
    for key in ('id', 'xml-roles', 'setsize', 'posinset', 'keyshortcuts'):
        if key in attributes:
            node[key] = attributes[key]
    node['text'] = text_of(acc)
    if with_children:
        count = safe(lambda: acc.childCount, 0) or 0
        children = []
        for index in range(count):
            if budget is not None and budget[0] <= 0:
                break
            child = safe(lambda: acc.getChildAtIndex(index))
            if child is not None:
                children.append(describe(child, True, budget))
        node['children'] = children
    return node


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(safe(lambda: desktop.childCount, 0) or 0):
        app = safe(lambda: desktop.getChildAtIndex(index))
        if app is not None and safe(app.get_process_id) == pid:
            return app
    return None


def focused_in(acc, budget):
    """The deepest node under `acc` with the focused state."""
    budget[0] -= 1
    if budget[0] <= 0:
        return None
    found = None
    if 'focused' in states_of(acc):
        found = acc
    for index in range(safe(lambda: acc.childCount, 0) or 0):
        child = safe(lambda: acc.getChildAtIndex(index))
        if child is None:
            continue
        deeper = focused_in(child, budget)
        if deeper is not None:
            found = deeper
    return found


def answer(request):
    op = request.get('op')
    if op == 'tree':
        app = application(request['pid'])
        return None if app is None else describe(app, True, [MAX_NODES])
    if op == 'focused':
        app = application(request['pid'])
        if app is None:
            return None
        node = focused_in(app, [MAX_NODES])
        if node is None:
            return None
        return describe(node, False)
    if op == 'events':
        since = int(request.get('since', 0))
        return {'events': heard[since:], 'next': len(heard)}
    raise ValueError(f'unknown op {op!r}')


def on_event(event):
    source = event.source
    entry = {
        'type': event.type,
        'source': {
            'role': role_of(source),
            'name': safe(lambda: source.name, '') or '',
            'pid': safe(lambda: source.get_process_id()),
        },
        'detail1': event.detail1,
    }
    value = event.any_data
    if isinstance(value, str):
        entry['value'] = value
    elif value is not None and hasattr(value, 'getRoleName'):
        # An added child is read whole, as a reader reads what appears in
        # a live region.
        whole = event.type.startswith('object:children-changed:add')
        entry['value'] = describe(value, whole, [50])
    entry['source']['live'] = live_of(source)
    heard.append(entry)


def on_input(channel, condition):
    line = sys.stdin.readline()
    if line == '':
        loop.quit()
        return False
    line = line.strip()
    if not line:
        return True
    reply = {}
    try:
        request = json.loads(line)
        reply['id'] = request.get('id')
        reply['result'] = answer(request)
    except Exception as error:  # Answered, not raised: the suite reads it.
        reply['error'] = f'{type(error).__name__}: {error}'
    sys.stdout.write(json.dumps(reply) + '\n')
    sys.stdout.flush()
    return True


for name in EVENTS:
    pyatspi.Registry.registerEventListener(on_event, name)

loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
sys.stdout.write(json.dumps({'id': 0, 'result': 'ready'}) + '\n')
sys.stdout.flush()
loop.run()
