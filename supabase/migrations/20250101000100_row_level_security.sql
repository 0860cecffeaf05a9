-- Who may read and change what. A signed-in user reads their own usuario row; an active user
-- with an organisation reads that organisation's tenant, pessoa and cidade rows and changes its
-- pessoa rows (names, CPF, registration date only). The anonymous role gets nothing.

-- Helpers live outside the API schema so that they are not callable over REST.
create schema if not exists private;
revoke all on schema private from public;
grant usage on schema private to authenticated;

-- The organisation of the signed-in user, or null for an inactive user or one without an
-- organisation. Security definer: it reads usuario without going through usuario's own policy.
create function private.current_tenant_id() returns integer
language sql stable security definer
set search_path = ''
as $$
  select u.id_tenant
  from public.usuario u
  where u.id_auth_users = auth.uid() and u.usr_ativo and u.id_tenant > 0
$$;
revoke all on function private.current_tenant_id() from public;
grant execute on function private.current_tenant_id() to authenticated;

alter table public.tenant enable row level security;
alter table public.usuario enable row level security;
alter table public.pessoa enable row level security;
alter table public.uf enable row level security;
alter table public.cidade enable row level security;

-- Hosted projects grant everything in public to the API roles by default; start from nothing.
revoke all on public.tenant, public.usuario, public.pessoa, public.uf, public.cidade from anon, authenticated;
grant select on public.tenant, public.usuario, public.pessoa, public.uf, public.cidade to authenticated;
grant update (pes_nome, pes_cpf, pes_data_cadastro) on public.pessoa to authenticated;

-- "(select ...)" lets the planner evaluate the helper once per query, not once per row.
create policy usuario_select_own on public.usuario
  for select to authenticated
  using (id_auth_users = (select auth.uid()));

create policy tenant_select_own on public.tenant
  for select to authenticated
  using (id = (select private.current_tenant_id()));

create policy pessoa_select_own_tenant on public.pessoa
  for select to authenticated
  using (id_tenant = (select private.current_tenant_id()));

create policy pessoa_update_own_tenant on public.pessoa
  for update to authenticated
  using (id_tenant = (select private.current_tenant_id()))
  with check (id_tenant = (select private.current_tenant_id()));

create policy uf_select_all on public.uf
  for select to authenticated
  using (true);

create policy cidade_select_own_tenant on public.cidade
  for select to authenticated
  using (id_tenant = (select private.current_tenant_id()));

-- Every new Auth user gets a usuario row: active, without an organisation until an
-- administrator assigns one.
create function private.on_auth_user_created() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
  insert into public.usuario (id_auth_users, usr_ativo, id_tenant)
  values (new.id, true, 0)
  on conflict (id_auth_users) do nothing;
  return new;
end
$$;
revoke all on function private.on_auth_user_created() from public;

create trigger on_auth_user_created
  after insert on auth.users
  for each row execute function private.on_auth_user_created();
