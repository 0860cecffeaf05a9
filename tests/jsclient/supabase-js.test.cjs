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

// Every answer the recording client received, newest last: status and headers, which the
// client's results do not show.
function recordingClient(extra = {}) {
  const answers = [];
  const client = createClient(env.DEVBACKEND_URL, env.DEVBACKEND_ANON_KEY, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    global: {
      ...extra,
      fetch: async (input, init) => {
        const response = await fetch(input, init);
        answers.push({ url: String(input), status: response.status, headers: response.headers });
        return response;
      },
    },
  });
  return { client, answers, last: () => answers[answers.length - 1] };
}

async function recordingSignedIn(email) {
  const recording = recordingClient();
  const { error } = await recording.client.auth.signInWithPassword({ email, password: 'tarvin123' });
  assert.equal(error, null);
  return recording;
}

// An HS256 token over `claims`, signed with `secret`.
function signed(claims, secret) {
  const part = (object) => Buffer.from(JSON.stringify(object)).toString('base64url');
  const input = `${part({ alg: 'HS256', typ: 'JWT' })}.${part(claims)}`;
  return `${input}.${require('node:crypto').createHmac('sha256', secret).update(input).digest('base64url')}`;
}

const activeUser = '6f1c2b9e-0a4d-4c1e-9b7a-000000000001';

test('a blank in a filter value travels as "+" and is read as a blank; a plus as %2B', async () => {
  // PostgREST src/PostgREST/ApiRequest/QueryParams.hs reads the query with
  // parseQueryReplacePlus True; supabase-js (URLSearchParams) writes a blank as "+" and a plus as %2B.
  const added = await first.from('pessoa').insert([{ pes_nome: `${prefix} Com Espaco` }, { pes_nome: `${prefix}Mais+Um` }]).select('id');
  assert.equal(added.error, null);
  const blank = await first.from('pessoa').select('pes_nome').eq('pes_nome', `${prefix} Com Espaco`);
  assert.deepEqual(blank.data, [{ pes_nome: `${prefix} Com Espaco` }]);
  const plus = await first.from('pessoa').select('pes_nome').eq('pes_nome', `${prefix}Mais+Um`);
  assert.deepEqual(plus.data, [{ pes_nome: `${prefix}Mais+Um` }]);
  await first.from('pessoa').delete().in('id', added.data.map((row) => row.id));
});

test('Auth errors carry their codes (API version 2024-01-01)', async () => {
  // Supabase Auth internal/api/errors.go (HandleResponseError: {code, message} and the
  // X-Supabase-Api-Version header echoed) and internal/api/apierrors/errorcode.go.
  const { client, last } = recordingClient();
  const wrong = await client.auth.signInWithPassword({ email: 'ativo@tarvin.test', password: 'errada' });
  assert.equal(wrong.error.status, 400);
  assert.equal(wrong.error.code, 'invalid_credentials');
  assert.equal(wrong.error.message, 'Invalid login credentials');
  assert.equal(last().headers.get('x-supabase-api-version'), '2024-01-01');

  const taken = await client.auth.signUp({ email: 'ativo@tarvin.test', password: 'outrasenha' });
  assert.equal(taken.error.status, 422);
  assert.equal(taken.error.code, 'user_already_exists');

  const weak = await client.auth.signUp({ email: `fraca.${Date.now()}@tarvin.test`, password: '12345' });
  assert.equal(weak.error.status, 422);
  assert.equal(weak.error.code, 'weak_password');
  assert.deepEqual(weak.error.reasons, ['length']);

  const missing = await client.auth.signInWithPassword({ email: '', password: 'x' });
  assert.equal(missing.error.code, 'validation_failed');
});

test('getUser() answers for a valid token, refuses an expired one and one whose session ended', async () => {
  // Supabase Auth internal/api/user.go (UserGet) behind internal/api/auth.go
  // (requireAuthentication: golang-jwt's "token has invalid claims: token is expired",
  // session_not_found for a session that no longer exists).
  const { client } = await recordingSignedIn('ativo@tarvin.test');
  const { data: { session } } = await client.auth.getSession();
  const mine = await client.auth.getUser();
  assert.equal(mine.error, null);
  assert.equal(mine.data.user.id, activeUser);
  assert.equal(mine.data.user.email, 'ativo@tarvin.test');

  const now = Math.floor(Date.now() / 1000);
  const expired = signed({ sub: activeUser, aud: 'authenticated', role: 'authenticated', exp: now - 60, session_id: activeUser }, env.DEVBACKEND_JWT_SECRET);
  const old = await client.auth.getUser(expired);
  assert.equal(old.error.status, 403);
  assert.equal(old.error.code, 'bad_jwt');
  assert.equal(old.error.message, 'invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired');

  // Signed out here, the session's token is refused afterwards, and a second sign-out too.
  const out = await client.auth.admin.signOut(session.access_token, 'local');
  assert.equal(out.error, null);
  // auth-js (src/lib/fetch.ts, handleError) turns the code session_not_found, and only that
  // code, into AuthSessionMissingError; so the code came.
  const gone = await client.auth.getUser(session.access_token);
  assert.equal(gone.error.name, 'AuthSessionMissingError', JSON.stringify(gone.error));
  const again = await client.auth.admin.signOut(session.access_token, 'local');
  assert.equal(again.error.name, 'AuthSessionMissingError', JSON.stringify(again.error));
  const raw = await fetch(`${env.DEVBACKEND_URL}/auth/v1/logout?scope=local`, {
    method: 'POST',
    headers: { apikey: env.DEVBACKEND_ANON_KEY, Authorization: `Bearer ${session.access_token}`, 'X-Supabase-Api-Version': '2024-01-01' },
  });
  assert.equal(raw.status, 403);
  assert.deepEqual(await raw.json(), { code: 'session_not_found', message: 'Session from session_id claim in JWT does not exist' });
});

test('writes tell how many rows in Content-Range, and every answer names the preferences applied', async () => {
  // PostgREST src/PostgREST/Response.hs: Content-Range on every write, Preference-Applied from
  // the preferences it honoured (src/PostgREST/ApiRequest/Preferences.hs, prefAppliedHeader).
  const { client, last } = await recordingSignedIn('ativo@tarvin.test');
  const added = await client.from('pessoa').insert({ pes_nome: `${prefix}Contada` }, { count: 'exact' }).select('id');
  assert.equal(added.status, 201);
  assert.equal(added.count, 1);
  assert.equal(last().headers.get('preference-applied'), 'return=representation, count=exact');
  const id = added.data[0].id;

  const nothing = await client.from('pessoa').update({}, { count: 'exact' }).eq('id', id);
  assert.equal(nothing.status, 204);
  assert.equal(nothing.count, 0);
  assert.equal(last().headers.get('content-range'), '*/0');
  const plain = await client.from('pessoa').update({}).eq('id', id);
  assert.equal(plain.status, 204);
  assert.equal(last().headers.get('content-range'), '*/*');

  const read = await client.from('pessoa').select('pes_nome', { count: 'exact' }).eq('id', id);
  assert.equal(read.count, 1);
  assert.equal(last().headers.get('preference-applied'), 'count=exact');
  // Content-Location: the resource read, its terms sorted and encoded again.
  assert.equal(last().headers.get('content-location'), `/pessoa?id=eq.${id}&select=pes_nome`);

  // A HEAD read counts without rows.
  const head = await client.from('pessoa').select('*', { count: 'exact', head: true }).eq('id', id);
  assert.equal(head.status, 200);
  assert.equal(head.count, 1);
  assert.equal(head.data, null);

  const removed = await client.from('pessoa').delete({ count: 'exact' }).eq('id', id);
  assert.equal(removed.count, 1);
  assert.equal(last().headers.get('preference-applied'), 'count=exact');
});

test('or() and and() trees, nested and negated', async () => {
  // PostgREST src/PostgREST/ApiRequest/QueryParams.hs (pLogicTree).
  const added = await first.from('pessoa')
    .insert([{ pes_nome: `${prefix}Or A`, pes_cpf: '853.513.468-93' }, { pes_nome: `${prefix}Or B` }, { pes_nome: `${prefix}Or C` }])
    .select('id, pes_nome');
  assert.equal(added.error, null);
  const names = (result) => (result.data ?? []).map((row) => row.pes_nome).sort();
  const mine = `pes_nome.like.${prefix}Or*`;

  const either = await first.from('pessoa').select('pes_nome').like('pes_nome', `${prefix}Or*`).or(`pes_cpf.not.is.null,pes_nome.eq.${prefix}Or C`);
  assert.equal(either.error, null);
  assert.deepEqual(names(either), [`${prefix}Or A`, `${prefix}Or C`]);

  const nested = await first.from('pessoa').select('pes_nome').or(`and(${mine},pes_cpf.is.null,not.or(pes_nome.eq."${prefix}Or C",pes_nome.eq.nada))`);
  assert.equal(nested.error, null);
  assert.deepEqual(names(nested), [`${prefix}Or B`]);

  const negated = await first.from('pessoa').select('pes_nome').like('pes_nome', `${prefix}Or*`).not('pes_nome', 'in', `(${prefix}Or A,${prefix}Or B)`);
  assert.deepEqual(names(negated), [`${prefix}Or C`]);

  const broken = await first.from('pessoa').select('pes_nome').or('pes_nome.eq.x,');
  assert.equal(broken.status, 400);
  assert.equal(broken.error.code, 'PGRST100');
  assert.match(broken.error.message, /^"failed to parse logic tree \(\(pes_nome\.eq\.x,\)\)" \(line 1, column \d+\)$/);

  await first.from('pessoa').delete().in('id', added.data.map((row) => row.id));
});

test('single() and maybeSingle() get one object, or 406 PGRST116 with the row count', async () => {
  // PostgREST src/PostgREST/Error.hs (SingularityError): "Cannot coerce the result to a single
  // JSON object", details "The result contains N rows"; postgrest-js turns "0 rows" from
  // maybeSingle() into no data and no error.
  const added = await first.from('pessoa').insert([{ pes_nome: `${prefix}Um Só` }, { pes_nome: `${prefix}Par` }, { pes_nome: `${prefix}Par` }]).select('id');
  assert.equal(added.error, null);
  const one = await first.from('pessoa').select('pes_nome').eq('pes_nome', `${prefix}Um Só`).single();
  assert.equal(one.error, null);
  assert.deepEqual(one.data, { pes_nome: `${prefix}Um Só` });

  const none = await first.from('pessoa').select('pes_nome').eq('pes_nome', `${prefix}Nenhum`).single();
  assert.equal(none.status, 406);
  assert.equal(none.error.code, 'PGRST116');
  assert.equal(none.error.details, 'The result contains 0 rows');
  assert.equal(none.error.message, 'Cannot coerce the result to a single JSON object');

  const two = await first.from('pessoa').update({ pes_cpf: null }).eq('pes_nome', `${prefix}Par`).select('id').single();
  assert.equal(two.status, 406);
  assert.equal(two.error.details, 'The result contains 2 rows');

  const maybe = await first.from('pessoa').update({ pes_cpf: null }).eq('pes_nome', `${prefix}Nenhum`).select('id').maybeSingle();
  assert.equal(maybe.error, null);
  assert.equal(maybe.data, null);

  await first.from('pessoa').delete().in('id', added.data.map((row) => row.id));
});

test('csv() answers in CSV', async () => {
  // PostgREST src/PostgREST/Query/SqlFragment.hs (asCsvF): a header line, then each row.
  const added = await first.from('pessoa').insert({ pes_nome: `${prefix}Em CSV`, pes_cpf: '853.513.468-93' }).select('id');
  const csv = await first.from('pessoa').select('pes_nome,pes_cpf').eq('id', added.data[0].id).csv();
  assert.equal(csv.error, null);
  assert.equal(csv.data, `pes_nome,pes_cpf\n"${prefix}Em CSV",853.513.468-93`);
  await first.from('pessoa').delete().eq('id', added.data[0].id);
});

test('maxAffected() refuses a write past the limit and keeps the rows', async () => {
  // PostgREST src/PostgREST/Query.hs (max-affected under handling=strict) and Error.hs:
  // PGRST124 "Query result exceeds max-affected preference constraint".
  const added = await first.from('pessoa').insert([{ pes_nome: `${prefix}Limite` }, { pes_nome: `${prefix}Limite` }]).select('id');
  const refused = await first.from('pessoa').delete().eq('pes_nome', `${prefix}Limite`).maxAffected(1);
  assert.equal(refused.status, 400);
  assert.equal(refused.error.code, 'PGRST124');
  assert.equal(refused.error.details, 'The query affects 2 rows');
  const kept = await first.from('pessoa').select('id', { count: 'exact', head: false }).eq('pes_nome', `${prefix}Limite`);
  assert.equal(kept.count, 2);
  const within = await first.from('pessoa').delete().eq('pes_nome', `${prefix}Limite`).maxAffected(2);
  assert.equal(within.error, null);
  assert.equal(within.status, 204);
  assert.equal(added.error, null);
});

test('upsert() merges or skips by on_conflict', async () => {
  // PostgREST src/PostgREST/Query/QueryBuilder.hs (ON CONFLICT (…) DO UPDATE / DO NOTHING) and
  // Response.hs (200 when a merge inserted nothing).
  const added = await first.from('pessoa').insert({ pes_nome: `${prefix}Antes`, pes_cpf: '853.513.468-93' }).select('id');
  assert.equal(added.error, null);
  const merged = await first.from('pessoa').upsert({ pes_nome: `${prefix}Depois`, pes_cpf: '853.513.468-93' }, { onConflict: 'id_tenant,pes_cpf' })
    .select('id, pes_nome');
  assert.equal(merged.error, null);
  assert.equal(merged.status, 200);
  assert.deepEqual(merged.data, [{ id: added.data[0].id, pes_nome: `${prefix}Depois` }]);
  const skipped = await first.from('pessoa')
    .upsert({ pes_nome: `${prefix}Outra`, pes_cpf: '853.513.468-93' }, { onConflict: 'id_tenant,pes_cpf', ignoreDuplicates: true }).select('id');
  assert.equal(skipped.error, null);
  assert.equal(skipped.status, 201);
  assert.deepEqual(skipped.data, []);
  await first.from('pessoa').delete().eq('id', added.data[0].id);
});

test('rollback() is not honoured where the REST layer commits every transaction (the hosted default)', async () => {
  // PostgREST src/PostgREST/ApiRequest/Preferences.hs: tx=… applies only with db-tx-end
  // commit-allow-override; the default, commit, ignores it (and does not name it as applied).
  const { client, last } = await recordingSignedIn('ativo@tarvin.test');
  const added = await client.from('pessoa').insert({ pes_nome: `${prefix}Transacao` }).select('id').rollback();
  assert.equal(added.error, null);
  assert.equal(last().headers.get('preference-applied'), 'return=representation');
  const stored = await client.from('pessoa').select('id').eq('id', added.data[0].id);
  assert.equal(stored.data.length, 1);
  await client.from('pessoa').delete().eq('id', added.data[0].id);
});

test('what the local back end does not serve is refused with the REST layer\'s errors', async () => {
  // PostgREST src/PostgREST/Error.hs: UnacceptableSchema (PGRST106), JwtDecodeErr KeyError
  // (PGRST301), NotImplemented (PGRST127), QueryParamError (PGRST100 with the position).
  const otherSchema = await first.schema('private').from('pessoa').select('id');
  assert.equal(otherSchema.status, 406);
  assert.equal(otherSchema.error.code, 'PGRST106');
  assert.equal(otherSchema.error.message, 'Invalid schema: private');
  assert.equal(otherSchema.error.hint, 'Only the following schemas are exposed: public, graphql_public');

  const forged = signed({ sub: activeUser, role: 'authenticated', exp: Math.floor(Date.now() / 1000) + 600 }, 'a-different-secret-of-at-least-thirty-two-characters');
  const { client } = recordingClient({ headers: { Authorization: `Bearer ${forged}` } });
  const refused = await client.from('pessoa').select('id');
  assert.equal(refused.status, 401);
  assert.equal(refused.error.code, 'PGRST301');
  assert.equal(refused.error.message, 'No suitable key or wrong key type');
  assert.equal(refused.error.details, 'None of the keys was able to decode the JWT');

  const embedded = await first.from('pessoa').select('id, tenant(ten_nome)');
  assert.equal(embedded.status, 400);
  assert.equal(embedded.error.code, 'PGRST127');
  const called = await first.rpc('qualquer');
  assert.equal(called.error.code, 'PGRST127');
  const fullText = await first.from('pessoa').select('id').textSearch('pes_nome', 'ana');
  assert.equal(fullText.error.code, 'PGRST127');

  const unknown = await first.from('pessoa').select('id').filter('pes_nome', 'noop', 'x');
  assert.equal(unknown.status, 400);
  assert.equal(unknown.error.code, 'PGRST100');
  assert.equal(unknown.error.message, '"failed to parse filter (noop.x)" (line 1, column 6)');
  assert.equal(unknown.error.details, 'unknown single value operator noop');
});
