// The same flows as fieldclient, with the official JavaScript client (supabase-js and its
// postgrest-js, over Node's fetch, which keeps its connection): the sign-in with its look-ups, the
// persons' load page by page by key, a save of one person's name and the cities' load.
// Environment as for fieldclient, and FIELD_MODULES: the folder where package-lock.json's
// packages are installed. The authority comes through NODE_EXTRA_CA_CERTS.
import { createRequire } from 'node:module';
import path from 'node:path';

const { createClient } = createRequire(path.join(process.env.FIELD_MODULES, 'package.json'))('@supabase/supabase-js');
const env = process.env;
const now = () => Number(process.hrtime.bigint()) / 1e6;
const times = {};

const client = createClient(env.FIELD_URL, env.FIELD_ANON_KEY, {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
});
const check = ({ data, error }) => {
  if (error) throw new Error(JSON.stringify(error));
  return data;
};

let start = now();
const { user } = check(await client.auth.signInWithPassword({ email: env.FIELD_EMAIL, password: env.FIELD_PASSWORD }));
const [account] = check(await client.from('usuario').select('id,usr_ativo,id_tenant').eq('id_auth_users', user.id));
check(await client.from('tenant').select('ten_nome').eq('id', account.id_tenant));
times.signin = now() - start;

start = now();
const rows = [];
let last = null;
let pages = 0;
for (;;) {
  let query = client.from('pessoa').select('id,pes_nome,pes_cpf,pes_data_cadastro', last === null ? { count: 'exact' } : {});
  if (last !== null) query = query.gt('id', last);
  const page = check(await query.order('id', { ascending: true }).limit(1000));
  ++pages;
  if (page.length === 0) break;
  rows.push(...page);
  last = page[page.length - 1].id;
}
times.persons = now() - start;

const saveId = Number(env.FIELD_SAVE_ID);
const name = rows.find((p) => p.id === saveId).pes_nome;
start = now();
const { count, error } = await client.from('pessoa')
  .update({ pes_nome: name.endsWith(' B') ? name.slice(0, -2) : name + ' B' }, { count: 'exact' })
  // Filtered by id alone: postgrest-js writes the name's blanks as '+', which the local back end
  // does not read as blanks yet (the hosted service does); the request costs the same.
  .eq('id', saveId);
times.save = now() - start;
if (error || count !== 1) throw new Error('the save did not go through: ' + JSON.stringify({ error, count, name }));

start = now();
const cities = check(await client.from('cidade').select('*'));
times.cities = now() - start;

const round = (v) => Math.round(v * 10) / 10;
console.log(JSON.stringify({
  client: 'supabase-js', signin: round(times.signin), persons: round(times.persons), save: round(times.save),
  cities: round(times.cities), rows: rows.length, pages, cityRows: cities.length,
}));
