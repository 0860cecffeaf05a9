// The official JavaScript client against the local back end: what it sends for insert().select(),
// delete({ count }), order() and range() is answered as a hosted project answers it. Reads the
// server's address and key from $DEVBACKEND_DIR/env; the client comes from $JSCLIENT_MODULES.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { createRequire } = require('node:module');

const { createClient } = createRequire(path.join(process.env.JSCLIENT_MODULES, 'package.json'))('@supabase/supabase-js');

const env = Object.fromEntries(
  fs.readFileSync(path.join(process.env.DEVBACKEND_DIR, 'env'), 'utf8')
    .split('\n')
    .filter((line) => line.includes('='))
    .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1).trim()]),
);

// The rows this test adds carry this prefix; no blank, so that filters on it need no encoding.
const prefix = 'ClienteJS';

async function signedIn(email) {
  const client = createClient(env.DEVBACKEND_URL, env.DEVBACKEND_ANON_KEY, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  });
  const { error } = await client.auth.signInWithPassword({ email, password: 'tarvin123' });
  assert.equal(error, null);
  return client;
}

let first; // an active user of the first organisation
let second; // an active user of the second organisation

test.before(async () => {
  first = await signedIn('ativo@tarvin.test');
  second = await signedIn('segunda@tarvin.test');
});

test.after(async () => {
  // Whatever a failed step left behind.
  if (first)
    await first.from('pessoa').delete().like('pes_nome', `${prefix}*`);
});

test('insert().select() stores the rows in the user\'s organisation and returns them', async () => {
  const one = await first.from('pessoa').insert({ pes_nome: `${prefix}Um` }).select();
  assert.equal(one.error, null);
  assert.equal(one.status, 201);
  assert.equal(one.data.length, 1);
  assert.equal(typeof one.data[0].id, 'number');
  assert.equal(one.data[0].pes_nome, `${prefix}Um`);
  assert.equal(one.data[0].id_tenant, 1);
  assert.match(one.data[0].pes_data_cadastro, /^\d{4}-\d{2}-\d{2}$/);

  // An array whose objects have different keys: the client names the columns (columns=).
  // The CPF is the second organisation's: unique per organisation only.
  const many = await first.from('pessoa')
    .insert([{ pes_nome: `${prefix}Dois`, pes_cpf: '693.260.970-30' }, { pes_nome: `${prefix}Tres` }])
    .select('id, pes_nome, pes_cpf');
  assert.equal(many.error, null);
  assert.equal(many.status, 201);
  assert.deepEqual(many.data.map((row) => [row.pes_nome, row.pes_cpf]),
    [[`${prefix}Dois`, '693.260.970-30'], [`${prefix}Tres`, null]]);
  assert.deepEqual(Object.keys(many.data[0]), ['id', 'pes_nome', 'pes_cpf']);

  const removed = await first.from('pessoa').delete({ count: 'exact' }).in('id', [one.data[0].id, ...many.data.map((row) => row.id)]);
  assert.equal(removed.error, null);
  assert.equal(removed.count, 3);
});

test('insert() refusals come back with the hosted codes', async () => {
  const duplicate = await first.from('pessoa').insert({ pes_nome: `${prefix}Repetida`, pes_cpf: '507.896.158-51' });
  assert.equal(duplicate.status, 409);
  assert.equal(duplicate.error.code, '23505');

  const inactive = await signedIn('inativo@tarvin.test');
  const refused = await inactive.from('pessoa').insert({ pes_nome: `${prefix}Inativa` });
  assert.equal(refused.status, 403);
  assert.equal(refused.error.code, '42501');
  assert.equal(refused.error.message, 'new row violates row-level security policy for table "pessoa"');
});

test('order() and range() page through the rows, with the count', async () => {
  const all = await first.from('pessoa').select('id, pes_data_cadastro')
    .order('pes_data_cadastro', { ascending: false }).order('id');
  assert.equal(all.error, null);
  assert.equal(all.status, 200);
  assert.ok(all.data.length > 6);
  for (let i = 1; i < all.data.length; ++i) {
    const [a, b] = [all.data[i - 1], all.data[i]];
    assert.ok(a.pes_data_cadastro > b.pes_data_cadastro || (a.pes_data_cadastro === b.pes_data_cadastro && a.id < b.id));
  }

  const page = await first.from('pessoa').select('id, pes_data_cadastro', { count: 'exact' })
    .order('pes_data_cadastro', { ascending: false }).order('id').range(2, 5);
  assert.equal(page.error, null);
  assert.equal(page.status, 206);
  assert.equal(page.count, all.data.length);
  assert.deepEqual(page.data, all.data.slice(2, 6));

  const past = await first.from('pessoa').select('id', { count: 'exact' }).order('id').range(all.data.length + 5, all.data.length + 9);
  assert.equal(past.status, 416);
  assert.equal(past.error.code, 'PGRST103');
});

test('order() puts nulls where asked', async () => {
  const added = await first.from('pessoa').insert({ pes_nome: `${prefix}SemCpf` }).select('id');
  assert.equal(added.error, null);
  const nullsFirst = await first.from('pessoa').select('id, pes_cpf').order('pes_cpf', { ascending: true, nullsFirst: true }).limit(1);
  assert.deepEqual(nullsFirst.data, [{ id: added.data[0].id, pes_cpf: null }]);
  const nullsLast = await first.from('pessoa').select('pes_cpf').order('pes_cpf', { ascending: true, nullsFirst: false }).limit(1);
  assert.notEqual(nullsLast.data[0].pes_cpf, null);
  await first.from('pessoa').delete().eq('id', added.data[0].id);
});

test('delete({ count }) tells how many rows went, and row-level security hides other organisations\' rows', async () => {
  const added = await first.from('pessoa').insert([{ pes_nome: `${prefix}A` }, { pes_nome: `${prefix}B` }]).select('id');
  assert.equal(added.error, null);
  const ids = added.data.map((row) => row.id);

  const intruder = await second.from('pessoa').delete({ count: 'exact' }).in('id', ids);
  assert.equal(intruder.error, null);
  assert.equal(intruder.status, 204);
  assert.equal(intruder.count, 0);

  const removed = await first.from('pessoa').delete({ count: 'exact' }).in('id', ids);
  assert.equal(removed.error, null);
  assert.equal(removed.status, 204);
  assert.equal(removed.count, 2);
  assert.equal(removed.data, null);

  const again = await first.from('pessoa').delete({ count: 'exact' }).in('id', ids);
  assert.equal(again.count, 0);
});
