// JSON Schemas told in one line for a reader: `boolean`, `array of {ifname: string, mode:
// string}`, `"CREATE" | "DELETE"`. Only what a reader needs to call a method; the page checks
// nothing against a schema.

// A reference inside the same schema (`#/$defs/name`), or the schema itself.
function resolved(schema, root) {
  if (!schema || typeof schema.$ref !== 'string' || !schema.$ref.startsWith('#')) return schema;
  const target = schema.$ref.slice(1).split('/').filter(Boolean)
    .map((step) => decodeURIComponent(step).replaceAll('~1', '/').replaceAll('~0', '~'))
    .reduce((at, step) => (at && typeof at === 'object' ? at[step] : undefined), root);
  return target === undefined ? schema : target;
}

// Deeper than this (a schema that refers to itself) is told as `…`.
const deepest = 8;

function objectText(schema, root, depth) {
  const required = Array.isArray(schema.required) ? schema.required : [];
  const members = Object.entries(schema.properties)
    .map(([name, member]) => `${name}${required.includes(name) ? '' : '?'}: ${text(member, root, depth + 1)}`);
  return `{${members.join(', ')}}`;
}

function typeText(type, schema, root, depth) {
  if (type === 'array') return schema.items === undefined ? 'array' : `array of ${text(schema.items, root, depth + 1)}`;
  if (type === 'object' && schema.properties && typeof schema.properties === 'object') return objectText(schema, root, depth);
  return String(type);
}

function text(given, root, depth) {
  if (depth > deepest) return '…';
  const schema = resolved(given, root);
  if (schema === true || schema === undefined || schema === null) return 'any';
  if (schema === false) return 'nothing';
  if (typeof schema !== 'object') return 'any';
  if (Object.hasOwn(schema, 'const')) return JSON.stringify(schema.const);
  if (Array.isArray(schema.enum)) return schema.enum.map((value) => JSON.stringify(value)).join(' | ');
  const alternatives = schema.oneOf || schema.anyOf;
  if (Array.isArray(alternatives)) return alternatives.map((alternative) => text(alternative, root, depth + 1)).join(' | ');
  const types = [].concat(schema.type ?? []);
  if (types.length) return types.map((type) => typeText(type, schema, root, depth)).join(' | ');
  return schema.properties ? objectText(schema, root, depth) : 'any';
}

export function schemaText(schema, root = schema) {
  return text(schema, root, 0);
}

// The members of an object schema: [{ name, type, required, description }].
export function members(given, root = given) {
  const schema = resolved(given, root);
  if (!schema || typeof schema.properties !== 'object' || schema.properties === null) return [];
  const required = Array.isArray(schema.required) ? schema.required : [];
  return Object.entries(schema.properties).map(([name, member]) => ({
    name,
    type: schemaText(member, root),
    required: required.includes(name),
    description: resolved(member, root)?.description || '',
  }));
}
