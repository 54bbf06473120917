// The one view of a JSON value on the page: indented by two spaces, each object or array that
// spans more than a few lines foldable on its first line. Its text, read as shown, is the value's
// JSON, so that it can be copied or read by a script.
import { el } from './view.js';

// An object or array longer than this many lines can be folded.
const foldFrom = 6;

function scalar(value) {
  const kind = value === null ? 'null' : typeof value;
  return el('span', { class: `j-${kind}`, text: JSON.stringify(value) });
}

function label(key) {
  return key === undefined ? [] : [el('span', { class: 'j-key', text: JSON.stringify(key) }), ': '];
}

function sizeText(count, isArray) {
  const noun = isArray ? 'item' : 'member';
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}

// The lines of one value as nodes, and how many lines they are.
function lines(value, depth, key, comma) {
  const pad = '  '.repeat(depth);
  if (value === null || typeof value !== 'object') {
    return { nodes: [pad, ...label(key), scalar(value), `${comma}\n`], count: 1 };
  }
  const isArray = Array.isArray(value);
  const [open, close] = isArray ? ['[', ']'] : ['{', '}'];
  const entries = isArray ? value.map((item) => [undefined, item]) : Object.entries(value);
  if (!entries.length) return { nodes: [pad, ...label(key), `${open}${close}${comma}\n`], count: 1 };
  const inner = entries.map(([name, item], i) => lines(item, depth + 1, name, i < entries.length - 1 ? ',' : ''));
  const count = inner.reduce((sum, part) => sum + part.count, 2);
  const body = inner.flatMap((part) => part.nodes);
  const closing = `${pad}${close}${comma}\n`;
  if (count <= foldFrom) return { nodes: [pad, ...label(key), `${open}\n`, ...body, closing], count };
  const summary = el('summary', {}, pad, ...label(key), open,
    el('span', { class: 'folded', text: ` … ${sizeText(entries.length, isArray)} ${close}${comma}` }));
  return { nodes: [el('details', { class: 'fold', open: true }, summary, ...body, closing)], count };
}

export function jsonView(value) {
  return el('div', { class: 'json' }, ...lines(value, 0, undefined, '').nodes);
}
