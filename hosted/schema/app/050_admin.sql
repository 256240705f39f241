-- Accounts are made by an operator, never by sign-up: a confirmed user with a name, callable only by
-- the schema's owner.
CREATE FUNCTION orvel_private.admin_create_user(p_email text, p_password text, p_username text) RETURNS uuid
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v_id uuid;
BEGIN
  IF length(p_password) < 8 OR length(p_password) > 512 THEN
    RAISE EXCEPTION USING ERRCODE = '22023', MESSAGE = 'A password has 8 to 512 characters.';
  END IF;
  IF btrim(p_username) !~ '^[A-Za-z0-9_]{3,16}$' THEN
    RAISE EXCEPTION USING ERRCODE = '23514', MESSAGE = 'Usernames are 3 to 16 letters, digits or underscores.';
  END IF;
  INSERT INTO auth.users (email, encrypted_password, email_confirmed_at, raw_user_meta_data)
  VALUES (lower(btrim(p_email)), public.crypt(p_password, public.gen_salt('bf', 10)), now(),
          jsonb_build_object('orvel_username', btrim(p_username)))
  RETURNING id INTO v_id;
  INSERT INTO orvel_private.names (user_id, username) VALUES (v_id, btrim(p_username));
  RETURN v_id;
END
$$;
REVOKE ALL ON FUNCTION orvel_private.admin_create_user(text, text, text) FROM PUBLIC, service_role;

-- Tells a running gateway to read the procedures again after the schema changed.
CREATE FUNCTION orvel_private.reload_schema_cache() RETURNS void
LANGUAGE sql
AS $$ SELECT pg_notify('pgrst', 'reload schema') $$;
