-- Persons are added and removed through the API by the active users of their organisation.
--
-- A new person belongs to the organisation of the user who adds it: the database fills
-- id_tenant from the signed-in user (and pes_data_cadastro with the date, as before), and the
-- user may name only the name and CPF columns, so no client chooses another organisation. A
-- row-level security check on the new row stands behind that as a second wall: a user who is
-- inactive or has no organisation adds nothing (42501). Removing follows what a user sees:
-- rows of other organisations are not visible, so a DELETE aimed at them matches nothing.

-- Null for a user without an active organisation; the policy below then refuses the row
-- before the NOT NULL constraint is reached. Whoever names id_tenant (an administrator in the
-- SQL editor, the seed) keeps the value given.
alter table public.pessoa
  alter column id_tenant set default private.current_tenant_id();
-- The default runs for every writer: an administrator's script with the service key that names no
-- organisation then meets the NOT NULL rule, not a missing right on the function.
grant execute on function private.current_tenant_id() to service_role;

-- Ids come from the identity column, which needs no right on its sequence.
grant insert (pes_nome, pes_cpf) on public.pessoa to authenticated;
grant delete on public.pessoa to authenticated;

create policy pessoa_insert_own_tenant on public.pessoa
  for insert to authenticated
  with check (id_tenant = (select private.current_tenant_id()));

create policy pessoa_delete_own_tenant on public.pessoa
  for delete to authenticated
  using (id_tenant = (select private.current_tenant_id()));
