-- Every new person carries a key that the client makes before it sends the insert, so that an
-- insert whose answer was lost can be asked about ("is the row with this key there?") and sent
-- again without being stored twice: a repeat meets the key (23505) instead of a second row.
--
-- Rows stored before this migration have no key (null; a unique constraint allows any number of
-- nulls), so a database that holds persons takes it as it is. The key is written once, by the
-- insert, and no writer changes it afterwards (a trigger refuses it, for every role).
alter table public.pessoa
  add column pes_chave_inclusao uuid;
alter table public.pessoa
  add constraint pessoa_pes_chave_inclusao_key unique (pes_chave_inclusao);

grant insert (pes_chave_inclusao) on public.pessoa to authenticated;

-- Every key ever stored, kept when its person is removed: a repeat that arrives after another
-- user removed the person (the first answer lost, the repeat sent later) meets the key here
-- instead of storing the person again. Readable by nobody but its owner: the repeat learns only
-- that the key it sent was used.
create table private.pessoa_chave_usada (
  pes_chave_inclusao uuid primary key
);
revoke all on private.pessoa_chave_usada from public;

create function private.pessoa_guarda_chave() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
  if tg_op = 'UPDATE' then
    if new.pes_chave_inclusao is distinct from old.pes_chave_inclusao then
      raise exception 'the insert key of a person (pes_chave_inclusao) does not change'
        using errcode = '42501';
    end if;
  elsif new.pes_chave_inclusao is not null then
    -- 23505 "Key (pes_chave_inclusao)=(…) already exists" when the key was used before.
    insert into private.pessoa_chave_usada (pes_chave_inclusao) values (new.pes_chave_inclusao);
  end if;
  return new;
end
$$;
revoke all on function private.pessoa_guarda_chave() from public;

create trigger pessoa_guarda_chave
  before insert or update of pes_chave_inclusao on public.pessoa
  for each row execute function private.pessoa_guarda_chave();
