-- supabase/migrations/20250101000300_hardening.sql as first released, before its constraints became NOT VALID:
-- tst_devbackend_schema builds a database that applied it. Not a migration of this project.

-- What the schema enforces by itself, whoever writes the rows (the dashboard, SQL, a script):
-- the API roles get no sequence; usuario.id_tenant names an existing organisation or is 0, and
-- only an account whose e-mail address is confirmed is linked to an organisation; dates and
-- required texts hold sane values.

-- Sequences. Hosted projects grant every new sequence in public to anon and authenticated
-- (USAGE and UPDATE let them call nextval and setval). Nothing here inserts rows through the API.
revoke all on all sequences in schema public from anon, authenticated;
alter default privileges in schema public revoke all on sequences from anon, authenticated;

-- usuario.id_tenant: 0 means "no organisation" (the sign-in reads it so), any other value must be
-- an existing tenant. A plain foreign key cannot allow 0, so two triggers do what it would do:
-- one on usuario checks the organisation (and locks its row against a concurrent delete), one on
-- tenant refuses to remove or renumber an organisation that users belong to. The same trigger
-- on usuario refuses to link an account whose e-mail address nobody has confirmed: whoever
-- registered an address first must not receive the organisation meant for its owner.
create function private.usuario_check_link() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
  if new.id_tenant = 0 then
    return new;
  end if;
  perform 1 from public.tenant t where t.id = new.id_tenant for key share;
  if not found then
    raise exception 'insert or update on table "usuario" violates foreign key constraint "usuario_id_tenant_fkey"'
      using errcode = 'foreign_key_violation',
            detail = format('Key (id_tenant)=(%s) is not present in table "tenant".', new.id_tenant),
            hint = 'Use 0 for a user without an organisation.';
  end if;
  if tg_op = 'INSERT' or new.id_tenant is distinct from old.id_tenant
     or new.id_auth_users is distinct from old.id_auth_users then
    perform 1 from auth.users a where a.id = new.id_auth_users and a.email_confirmed_at is not null;
    if not found then
      raise exception 'the account has no confirmed e-mail address; it cannot be linked to an organisation'
        using errcode = 'check_violation',
              detail = format('Key (id_auth_users)=(%s) has no email_confirmed_at in auth.users.', new.id_auth_users),
              hint = 'The user confirms the address first (or an administrator creates the account confirmed).';
    end if;
  end if;
  return new;
end
$$;
revoke all on function private.usuario_check_link() from public;

create trigger usuario_check_link
  before insert or update of id_tenant, id_auth_users on public.usuario
  for each row execute function private.usuario_check_link();

create function private.tenant_check_members() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
  if tg_op = 'UPDATE' and new.id = old.id then
    return new;
  end if;
  perform 1 from public.usuario u where u.id_tenant = old.id limit 1;
  if found then
    raise exception 'update or delete on table "tenant" violates foreign key constraint "usuario_id_tenant_fkey" on table "usuario"'
      using errcode = 'foreign_key_violation',
            detail = format('Key (id)=(%s) is still referenced from table "usuario".', old.id);
  end if;
  return case when tg_op = 'DELETE' then old else new end;
end
$$;
revoke all on function private.tenant_check_members() from public;

create trigger tenant_check_members
  before delete or update of id on public.tenant
  for each row execute function private.tenant_check_members();

-- Values. A registration date is a real calendar day of this era ('infinity' and year 5874897
-- are valid dates to PostgreSQL); names and codes are not blank.
alter table public.pessoa
  add constraint pessoa_pes_data_cadastro_range
  check (pes_data_cadastro between date '1900-01-01' and date '2100-12-31');
alter table public.tenant
  add constraint tenant_ten_nome_not_blank check (ten_nome ~ '[^[:space:]]');
alter table public.uf
  add constraint uf_uf_sigla_letters check (uf_sigla ~ '^[A-Z]{2}$'),
  add constraint uf_uf_nome_not_blank check (uf_nome ~ '[^[:space:]]');
alter table public.cidade
  add constraint cidade_cid_nome_not_blank check (cid_nome ~ '[^[:space:]]'),
  add constraint cidade_cid_codigo_ibge_digits check (cid_codigo_ibge ~ '^[0-9]{7}$');
