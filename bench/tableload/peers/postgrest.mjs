// from('cidade').select('*') with the official PostgREST client; prints the row count.
import { PostgrestClient } from '@supabase/postgrest-js';

const base = process.argv[2];
const client = new PostgrestClient(`${base}/rest/v1`, {
  headers: { apikey: process.env.TABLELOAD_APIKEY ?? 'bench' },
});
const { data, error } = await client.from('cidade').select('*');
if (error) {
  console.error(error);
  process.exit(1);
}
console.log(data.length);
