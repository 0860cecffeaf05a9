// The persons paged by key with the official PostgREST client (postgrest-js, from the modules
// that tests/jsclient/package-lock.json pins), without any sort: prints "seconds rows".
//   node postgrest_paged.cjs <base url> <anon key> <access token> [page size]
const path = require('node:path');
const { createRequire } = require('node:module');
const { PostgrestClient } = createRequire(path.join(process.env.PEER_MODULES, 'package.json'))('@supabase/postgrest-js');

const [base, key, token, pageArg] = process.argv.slice(2);
const page = Number(pageArg ?? 1000);
const client = new PostgrestClient(`${base}/rest/v1`, {
  headers: { apikey: key, Authorization: `Bearer ${token}` },
});

(async () => {
  const start = process.hrtime.bigint();
  let last = null;
  let rows = 0;
  for (;;) {
    let query = client.from('pessoa').select('id,pes_nome,pes_cpf,pes_data_cadastro', last === null ? { count: 'exact' } : {});
    if (last !== null) query = query.gt('id', last);
    const { data, error } = await query.order('id', { ascending: true }).limit(page);
    if (error) {
      console.error(error);
      process.exit(1);
    }
    if (data.length === 0) break;
    rows += data.length;
    last = data[data.length - 1].id;
  }
  console.log(`${Number(process.hrtime.bigint() - start) / 1e9} ${rows}`);
})();
