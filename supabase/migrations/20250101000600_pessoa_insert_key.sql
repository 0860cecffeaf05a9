-- Every new person carries a key that the client makes before it sends the insert, so that an
-- insert whose answer was lost can be asked about ("is the row with this key there?") and sent
-- again without being stored twice: a repeat meets the unique key (23505) instead of a second row.
--
-- Rows stored before this migration have no key (null; a unique constraint allows any number of
-- nulls), so a database that holds persons takes it as it is. The key is written once, by the
-- insert: no role gets the right to change it afterwards.
alter table public.pessoa
  add column pes_chave_inclusao uuid;
alter table public.pessoa
  add constraint pessoa_pes_chave_inclusao_key unique (pes_chave_inclusao);

grant insert (pes_chave_inclusao) on public.pessoa to authenticated;
