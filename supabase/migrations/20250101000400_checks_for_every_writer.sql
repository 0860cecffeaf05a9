-- The value checks, made to hold the same for every database and every writer:
-- * one blank-name rule, written as a list of code points (the client holds the same list);
-- * the check functions may be run by every role that writes the tables, not only by the API's
--   signed-in users: an administrator's script with the service key, the owner;
-- * databases whose rows were stored before the checks existed take them as NOT VALID (new and
--   changed rows are checked), validated here where the rows allow it; private.valores_invalidos()
--   lists the rows that keep a constraint from being validated (docs/schema.md);
-- * emptying the organisations with TRUNCATE does not leave users linked to ids that the next
--   new organisation would take.

-- A name is blank when none of its characters shows anything: empty, or only characters of this
-- list. Code points rather than [:space:], whose members follow the database's locale (a cluster
-- created without one knows no space beyond ASCII):
--   U+0001–U+0020  control characters (tab, line feed, carriage return…) and the space
--   U+007F–U+00A0  delete, the C1 controls (U+0085 next line) and the no-break space
--   U+00AD         soft hyphen
--   U+034F         combining grapheme joiner
--   U+061C         Arabic letter mark
--   U+115F, U+1160 Hangul fillers
--   U+1680         Ogham space mark
--   U+17B4, U+17B5 Khmer inherent vowels
--   U+180B–U+180F  Mongolian variation selectors and vowel separator
--   U+2000–U+200F  the typographic spaces, zero-width space, joiners, direction marks
--   U+2028–U+202F  line and paragraph separators, direction embeddings, narrow no-break space
--   U+205F–U+206F  medium mathematical space, word joiner, invisible operators, direction isolates
--   U+2800         Braille pattern blank
--   U+3000         ideographic space
--   U+3164         Hangul filler
--   U+FE00–U+FE0F  variation selectors
--   U+FEFF         zero-width no-break space (byte order mark)
--   U+FFA0         halfwidth Hangul filler
--   U+E0000–U+E007F, U+E0100–U+E01EF  tags and the supplementary variation selectors
create function private.nome_em_branco(nome text) returns boolean
language sql
immutable
strict
parallel safe
set search_path = ''
as $$
  select nome !~ '[^\u0001-\u0020\u007f-\u00a0\u00ad\u034f\u061c\u115f\u1160\u1680\u17b4\u17b5\u180b-\u180f\u2000-\u200f\u2028-\u202f\u205f-\u206f\u2800\u3000\u3164\ufe00-\ufe0f\ufeff\uffa0\U000e0000-\U000e007f\U000e0100-\U000e01ef]'
$$;
revoke all on function private.nome_em_branco(text) from public;

-- A check constraint runs its functions with the rights of whoever writes the row.
grant usage on schema private to service_role;
grant execute on function private.cpf_valido(text), private.nome_em_branco(text) to authenticated, service_role;

alter table public.pessoa
  drop constraint pessoa_pes_nome_check,
  add constraint pessoa_pes_nome_check check (not private.nome_em_branco(pes_nome)) not valid;
alter table public.tenant
  drop constraint tenant_ten_nome_not_blank,
  add constraint tenant_ten_nome_not_blank check (not private.nome_em_branco(ten_nome)) not valid;
alter table public.uf
  drop constraint uf_uf_nome_not_blank,
  add constraint uf_uf_nome_not_blank check (not private.nome_em_branco(uf_nome)) not valid;
alter table public.cidade
  drop constraint cidade_cid_nome_not_blank,
  add constraint cidade_cid_nome_not_blank check (not private.nome_em_branco(cid_nome)) not valid;

-- The rows that break a check constraint not validated yet, for the tables of the API schema:
-- each with its table, the constraint and the whole row as text. Run by an administrator
-- before fixing the rows and validating (docs/schema.md).
create function private.valores_invalidos()
returns table (tabela regclass, restricao name, id integer, linha text)
language plpgsql
stable
set search_path = ''
as $$
declare
  c record;
begin
  for c in
    select k.conrelid::regclass as rel, k.conname, pg_catalog.pg_get_expr(k.conbin, k.conrelid) as expr
    from pg_catalog.pg_constraint k
    join pg_catalog.pg_class r on r.oid = k.conrelid
    join pg_catalog.pg_namespace n on n.oid = r.relnamespace
    where n.nspname = 'public' and k.contype = 'c' and not k.convalidated
    order by k.conrelid::regclass::text, k.conname
  loop
    -- A check constraint holds when its expression is true or null.
    return query execute format(
      'select %L::regclass, %L::name, t.id, t::text from %s t where not coalesce(%s, true) order by t.id',
      c.rel, c.conname, c.rel, c.expr);
  end loop;
end
$$;
revoke all on function private.valores_invalidos() from public;

-- Validate what the rows allow. A fresh database, and one whose rows all keep the rules, ends
-- with every check validated; one holding older values keeps those checks NOT VALID and says so.
do $$
declare
  c record;
begin
  for c in
    select k.conrelid::regclass as rel, k.conname
    from pg_catalog.pg_constraint k
    join pg_catalog.pg_class r on r.oid = k.conrelid
    join pg_catalog.pg_namespace n on n.oid = r.relnamespace
    where n.nspname = 'public' and k.contype = 'c' and not k.convalidated
    order by k.conrelid::regclass::text, k.conname
  loop
    begin
      execute format('alter table %s validate constraint %I', c.rel, c.conname);
    exception when check_violation then
      raise warning 'constraint % of % stays NOT VALID: rows stored earlier break it', c.conname, c.rel
        using hint = 'select * from private.valores_invalidos() lists them; fix them, then run '
                     'alter table ... validate constraint ...';
    end;
  end loop;
end
$$;

-- TRUNCATE removes every organisation at once, and RESTART IDENTITY hands their ids out again;
-- users linked to them would belong to whatever organisation is created next. As for DELETE
-- (tenant_check_members), refuse while any user is linked; statement-level, since TRUNCATE
-- fires no row triggers. It fires for every role, the owner's and service_role's TRUNCATE too.
create function private.tenant_check_members_truncate() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
  perform 1 from public.usuario u where u.id_tenant <> 0 limit 1;
  if found then
    raise exception 'truncate on table "tenant" violates foreign key constraint "usuario_id_tenant_fkey" on table "usuario"'
      using errcode = 'foreign_key_violation',
            detail = 'Users are still linked to organisations.',
            hint = 'Unlink them first: update public.usuario set id_tenant = 0 where id_tenant <> 0;';
  end if;
  return null;
end
$$;
revoke all on function private.tenant_check_members_truncate() from public;

create trigger tenant_check_members_truncate
  before truncate on public.tenant
  for each statement execute function private.tenant_check_members_truncate();
