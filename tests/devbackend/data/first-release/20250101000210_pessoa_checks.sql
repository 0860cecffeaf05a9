-- supabase/migrations/20250101000210_pessoa_checks.sql as first released, before its constraints became NOT VALID:
-- tst_devbackend_schema builds a database that applied it. Not a migration of this project.

-- Rules on persons that every client meets, not only ours: a name that is not blank, and a CPF
-- that is either absent or valid, written as the registry writes it (000.000.000-00).

-- A valid CPF in its written form: eleven digits in the mask, not all the same, the last two
-- being the check digits of the first nine. A helper outside the API schema, as the others.
create function private.cpf_valido(cpf text) returns boolean
language sql
immutable
strict
set search_path = ''
as $$
  select case
    when cpf !~ '^[0-9]{3}\.[0-9]{3}\.[0-9]{3}-[0-9]{2}$' then false
    else (
      with d as (select translate(cpf, '.-', '') as s)
      select s !~ '^(.)\1*$'
        and (select sum(substr(s, k, 1)::int * (11 - k)) * 10 % 11 % 10 from generate_series(1, 9) as k)
            = substr(s, 10, 1)::int
        and (select sum(substr(s, k, 1)::int * (12 - k)) * 10 % 11 % 10 from generate_series(1, 10) as k)
            = substr(s, 11, 1)::int
      from d
    )
  end
$$;
revoke all on function private.cpf_valido(text) from public;
grant execute on function private.cpf_valido(text) to authenticated;

alter table public.pessoa
  add constraint pessoa_pes_nome_check check (btrim(pes_nome) <> ''),
  add constraint pessoa_pes_cpf_check check (pes_cpf is null or private.cpf_valido(pes_cpf));
