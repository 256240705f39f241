-- Orvel's own state. The schema is never exposed: clients reach it only through the procedures below.
CREATE SCHEMA orvel_private;
REVOKE ALL ON SCHEMA orvel_private FROM PUBLIC;
GRANT USAGE ON SCHEMA orvel_private TO service_role;

CREATE TABLE orvel_private.settings (
  key text PRIMARY KEY,
  value integer NOT NULL
);
INSERT INTO orvel_private.settings (key, value) VALUES
  ('login_code_lifetime_seconds', 600),
  ('login_wrong_codes', 5),
  ('login_resend_delay_seconds', 60),
  ('login_resends_per_address', 5),
  ('login_requests_per_address', 10),
  ('login_window_seconds', 3600),
  ('rename_every_days', 7);

CREATE FUNCTION orvel_private.setting(p_key text) RETURNS integer
LANGUAGE sql STABLE
SET search_path = ''
AS $$ SELECT value FROM orvel_private.settings WHERE key = p_key $$;

-- Sessions opened by the e-mail code of the sign-in function; nothing else counts as signed in.
CREATE TABLE orvel_private.approved_sessions (
  session_id uuid PRIMARY KEY REFERENCES auth.sessions (id) ON DELETE CASCADE,
  user_id uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
  approved_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE orvel_private.login_challenges (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  email text NOT NULL,
  user_id uuid REFERENCES auth.users (id) ON DELETE CASCADE,
  secret_hash bytea NOT NULL,
  code_hash bytea NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now(),
  expires_at timestamptz NOT NULL,
  retry_at timestamptz NOT NULL,
  wrong_codes integer NOT NULL DEFAULT 0,
  verified_at timestamptz,
  session_id uuid,
  closed_at timestamptz
);
CREATE INDEX login_challenges_email ON orvel_private.login_challenges (email, created_at);

CREATE TABLE orvel_private.rate_limits (
  key text PRIMARY KEY,
  window_start timestamptz NOT NULL,
  hits integer NOT NULL
);

CREATE TABLE orvel_private.names (
  user_id uuid PRIMARY KEY REFERENCES auth.users (id) ON DELETE CASCADE,
  username text NOT NULL,
  changed_at timestamptz
);
CREATE UNIQUE INDEX names_username_key ON orvel_private.names (lower(username));

-- Loaded from the same words file the page's display policy reads.
CREATE TABLE orvel_private.blocked_words (
  category text NOT NULL,
  word text NOT NULL,
  PRIMARY KEY (category, word)
);

CREATE TABLE orvel_private.service_status (
  only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),
  maintenance boolean NOT NULL DEFAULT false,
  message text CHECK (length(message) <= 400),
  planned_online_at text CHECK (length(planned_online_at) < 45),
  announcement_id text CHECK (announcement_id ~ '^[A-Za-z0-9_-]{1,64}$')
);
INSERT INTO orvel_private.service_status DEFAULT VALUES;

CREATE TABLE orvel_private.bulletins (
  id text PRIMARY KEY CHECK (id ~ '^[A-Za-z0-9_-]{1,64}$'),
  kind text NOT NULL CHECK (kind IN ('update', 'announcement', 'maintenance')),
  title text NOT NULL CHECK (length(btrim(title)) BETWEEN 1 AND 100),
  message text CHECK (length(message) <= 400),
  version text CHECK (version ~ '^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$'),
  published_at timestamptz NOT NULL DEFAULT now(),
  withdrawn boolean NOT NULL DEFAULT false,
  CHECK (kind <> 'update' OR version IS NOT NULL)
);

CREATE FUNCTION orvel_private.rate_hit(p_key text, p_limit integer, p_window_seconds integer) RETURNS boolean
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v_hits integer;
BEGIN
  INSERT INTO orvel_private.rate_limits AS r (key, window_start, hits) VALUES (p_key, now(), 1)
  ON CONFLICT (key) DO UPDATE
    SET hits = CASE WHEN r.window_start < now() - make_interval(secs => p_window_seconds) THEN 1 ELSE r.hits + 1 END,
        window_start = CASE WHEN r.window_start < now() - make_interval(secs => p_window_seconds) THEN now()
                            ELSE r.window_start END
  RETURNING hits INTO v_hits;
  RETURN v_hits <= p_limit;
END
$$;

-- Whether the request's token belongs to a live session that the e-mail code approved.
CREATE FUNCTION orvel_private.session_approved() RETURNS boolean
LANGUAGE sql STABLE
SET search_path = ''
AS $$
  SELECT EXISTS (
    SELECT 1
    FROM orvel_private.approved_sessions a
    JOIN auth.sessions s ON s.id = a.session_id
    JOIN auth.users u ON u.id = a.user_id
    WHERE a.session_id = nullif(auth.jwt() ->> 'session_id', '')::uuid
      AND a.user_id = auth.uid()
      AND s.revoked_at IS NULL
      AND (u.banned_until IS NULL OR u.banned_until <= now()))
$$;

CREATE FUNCTION orvel_private.require_approved() RETURNS uuid
LANGUAGE plpgsql STABLE
SET search_path = ''
AS $$
BEGIN
  IF NOT orvel_private.session_approved() THEN
    RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = 'Verify your Orvel sign-in before making changes.';
  END IF;
  RETURN auth.uid();
END
$$;

CREATE FUNCTION orvel_private.code_hash(p_secret text, p_code text) RETURNS bytea
LANGUAGE sql IMMUTABLE
SET search_path = ''
AS $$ SELECT public.digest(convert_to(p_secret || ':' || p_code, 'UTF8'), 'sha256') $$;

CREATE FUNCTION orvel_private.new_code() RETURNS text
LANGUAGE plpgsql VOLATILE
SET search_path = ''
AS $$
DECLARE
  v_bytes bytea;
  v_n bigint;
BEGIN
  LOOP
    v_bytes := public.gen_random_bytes(4);
    v_n := (get_byte(v_bytes, 0)::bigint << 24) | (get_byte(v_bytes, 1) << 16) | (get_byte(v_bytes, 2) << 8)
           | get_byte(v_bytes, 3);
    -- 42 * 10^8 is the largest multiple below 2^32: draws above it would favour small codes
    EXIT WHEN v_n < 4200000000;
  END LOOP;
  RETURN lpad((v_n % 100000000)::text, 8, '0');
END
$$;
